#pragma once

// A settings file as an office writes it by hand, in a folder of its own that goes with it.

#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace test_support {

class SettingsFile final {
public:
    explicit SettingsFile(const QByteArray& text);

    // False when the file could not be written: nothing read from it then means anything.
    bool written() const { return m_settings != nullptr; }
    const QSettings& settings() const { return *m_settings; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace test_support

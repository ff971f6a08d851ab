/*
 * Writes the given bytes to a file in a temporary folder and reads it back as INI settings;
 * m_settings stays null if a step fails.
 */
#include "tests/support/settings_file.h"

#include <QFile>

namespace test_support {

SettingsFile::SettingsFile(const QByteArray& text) {
    if (!m_dir.isValid())
        return;
    const QString path = m_dir.filePath(QStringLiteral("ticket-office.conf"));
    {
        // The inner scope closes the file, and so flushes it, before QSettings reads the same
        // path.
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return;
    }
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace test_support

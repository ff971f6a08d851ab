#pragma once

// One file_seller process: a counter without windows, driven line by line and quit or killed.

#include <QProcess>
#include <QString>

namespace file_safety {

enum class End { Quit, Killed };

class Seller final {
public:
    Seller() = default;
    ~Seller();
    Seller(const Seller&) = delete;
    Seller& operator=(const Seller&) = delete;

    // Starts the seller on the ticket file at `path`: true once it says it opened it.
    bool start(const QString& path);
    QString ask(const QString& command);
    void tell(const QString& command);
    // Its next line, or why there is none.
    QString line();
    bool end(End how);

private:
    QProcess m_process;
};

} // namespace file_safety

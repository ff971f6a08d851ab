#pragma once

#include <QString>
#include <initializer_list>
#include <iterator>

namespace store_tests {

// A text of exactly these UTF-16 code units, lone surrogates and all.
inline QString units(std::initializer_list<char16_t> codes) {
    return QString(reinterpret_cast<const QChar*>(std::data(codes)), qsizetype(codes.size()));
}

} // namespace store_tests

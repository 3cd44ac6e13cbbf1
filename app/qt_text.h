// Small conversions between the engine's UTF-8 std::string texts and the window's QString.
#pragma once

#include <QString>

#include <string>

namespace orvex::app {

// A UTF-8 engine text as a QString.
inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The last part of a stored or disk path, after its last '/' or '\'.
inline QString NamePart(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return Q(cut == std::string::npos ? path : path.substr(cut + 1));
}

} // namespace orvex::app

#pragma once
// Two program directories made by kvo-install for comparing the engines' output: "lite/" on
// SQLite and "pg/" on a PostgreSQL schema. Needs KVO_INSTALL (the installer's path).
#include <cstdlib>
#include <string>

namespace kvo_test {

struct EnginePair {
    std::string lite, pg; // program directories, each ending in "/"
    bool made = false;    // both installs succeeded
};

inline EnginePair installOnBothEngines(const std::string &root, const std::string &connection) {
    EnginePair p{root + "lite/", root + "pg/"};
    p.made =
        std::system((std::string(KVO_INSTALL) + " '" + p.lite + "' > /dev/null").c_str()) == 0 &&
        std::system((std::string(KVO_INSTALL) + " --postgresql '" + connection + "' '" + p.pg +
                     "' > /dev/null")
                        .c_str()) == 0;
    return p;
}

} // namespace kvo_test

// Builds a Go program of the project (a benchmark's reference side) in
// GOPATH mode over Debian's sources, offline, with the build tree's cache.
#pragma once

#include <cstdlib>
#include <string>

namespace bench {

inline bool GoBuild(const std::string& source, const std::string& output) {
    const std::string command = "env GO111MODULE=off GOFLAGS= GOCACHE=" WI_BUILD_DIR
                                "/go-cache GOPATH=" WI_BUILD_DIR "/gopath:/usr/share/gocode " WI_GO
                                " build -o '" +
                                output + "' '" + source + "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace bench

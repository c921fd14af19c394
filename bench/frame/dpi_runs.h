// What the drawing benchmarks share: the DPI is read once per process, so
// each DPI runs in a child of its own (the program again, with WINSYS_DPI
// set and the DPI as its argument); and a frame's mean time over a run of
// frames after one that warms the caches.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace bench_frame {

// Runs `self` at 96 and then 144 DPI, echoes each child's lines and hands
// them to `onLine`; false when a child could not start or failed.
inline bool RunEachDpiInChild(const char* self,
                              const std::function<void(int dpi, const char* line)>& onLine) {
    for (int dpi : {96, 144}) {
        const std::string command = "WINSYS_DPI=" + std::to_string(dpi) + " \"" +
                                    std::string(self) + "\" " + std::to_string(dpi);
        FILE* child = popen(command.c_str(), "r");
        if (!child) return false;
        char line[512];
        while (std::fgets(line, sizeof line, child)) {
            std::fputs(line, stdout);
            onLine(dpi, line);
        }
        if (pclose(child) != 0) return false;
    }
    return true;
}

template <typename F>
double MsPerFrame(F&& frame, int frames) {
    frame();  // warm caches
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           frames;
}

}  // namespace bench_frame

// The libraries mapped at first use: a program maps the window library and
// the installer library only when it first calls into them, loads one of
// their modules or asks for an export only they have; and those map what
// they bring (cairo, pango, X11; libmsi, libgsf, glib) only at their first
// drawing or database call.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/run_helper.h"
#include "internal/machine.h"

namespace {

using winsys_test::RunHelper;

std::set<std::string> Mapped(const std::vector<std::string>& args) {
    const auto r = RunHelper("mapped_libraries", args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    std::set<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) out.insert(line);
    return out;
}

TEST(StandIns, AProgramMapsAHeavyLibraryOnlyWhenItFirstUsesIt) {
    const std::string package = winsys::RootDir() + "/drive_c/mapped.msi";
    std::filesystem::copy_file(std::string(WI_ENGINE_PACKAGES) + "/engine-1.2.3.msi", package,
                               std::filesystem::copy_options::overwrite_existing);
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> mapped;
    };
    const std::set<std::string> drawing = {
        "libwinsys-user.so", "libcairo.so", "libpango-1.0.so", "libharfbuzz.so", "libfontconfig.so",
        "libX11.so",         "libxcb.so",   "libglib-2.0.so",  "libgio-2.0.so"};
    const std::set<std::string> database = {"libwinsys-msi.so", "libglib-2.0.so", "libgio-2.0.so",
                                            "libmsi.so",        "libgsf-1.so",    "libicuuc.so"};
    const Case cases[] = {
        {{"nothing"}, {}},
        {{"load-kernel32"}, {}},
        // Windows and their messages need no drawing.
        {{"hidden-window"}, {"libwinsys-user.so"}},
        {{"export-of-user"}, {"libwinsys-user.so"}},
        {{"drawing"}, drawing},
        // The installer's registrations need no database.
        {{"load-msi"}, {"libwinsys-msi.so"}},
        {{"installer-call"}, {"libwinsys-msi.so"}},
        {{"open-database", "C:\\mapped.msi"}, database},
    };
    const std::set<std::string> watched = {
        "libwinsys-user.so", "libwinsys-msi.so", "libcairo.so", "libpango-1.0.so", "libharfbuzz.so",
        "libfontconfig.so",  "libX11.so",        "libxcb.so",   "libglib-2.0.so",  "libgio-2.0.so",
        "libicuuc.so",       "libmsi.so",        "libgsf-1.so", "libgcab-1.0.so"};
    for (const Case& c : cases) {
        const std::set<std::string> mapped = Mapped(c.args);
        for (const std::string& library : watched)
            EXPECT_EQ(mapped.count(library), c.mapped.count(library))
                << c.args[0] << ": " << library
                << (mapped.count(library) ? " mapped" : " not mapped");
    }
}

}  // namespace

// The statements the installer runs on a per-package database (the package
// facts, features, upgrade rules, restricted products, the files of the
// features, the module test, directory parents, media, per-feature media,
// the md5 row) and the files of every feature, through SimpleDB::Sqlite,
// against the sample Harvil64.msi.db and against its copy grown to 20,000
// files; the same SQL, repeated as often, through one run of the sqlite3
// shell, the two taking turns five times and each credited with its best.
// Prints both times and the ratio (shell time / ours), and the time of
// the package's own GetComponents over every feature, which also resolves
// each file's standard folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "internal/paths.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "winsys/file.h"
#include "winsys/testing.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTrials = 5;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Statement {
    std::string sql;
    int columns;
};

std::vector<Statement> Statements(SimpleDB::QueriesFactory& db) {
    std::string list;
    for (auto c = db.CreateQuery(std::string("SELECT Feature FROM Feature;"))->OpenCursor();
         c->IsValid(); c->Next())
        list += (list.empty() ? "'" : ",'") + Core::ConvertToUtf8(c->GetTextValue(0)) + "'";
    const std::string files =
        "SELECT DISTINCT File, FileSize, Directory_, ComponentId, Sequence FROM File INNER JOIN "
        "Component ON File.Component_ = Component.Component INNER JOIN FeatureComponents ON "
        "Component.Component = FeatureComponents.Component_ WHERE Feature_ IN(";
    return {
        {"SELECT Value FROM Property WHERE Property = 'ProductVersion';", 1},
        {"SELECT Title, Display FROM Feature WHERE Feature = 'Agent';", 2},
        {"SELECT Feature, Title, Display FROM Feature;", 3},
        {"SELECT * FROM Upgrade;", 7},
        {"SELECT UpgradeCode, VersionMax, VersionMin FROM RestrictedProducts;", 3},
        {files + "'Agent') ORDER BY FileName;", 5},
        {"SELECT Component FROM Component WHERE ComponentId = "
         "'{00000000-0000-0000-0000-000000000000}';",
         1},
        {"SELECT * FROM ModuleComponents WHERE Component = 'cAgent';", 3},
        {"SELECT Directory_Parent FROM Directory WHERE Directory = 'BINDIR';", 1},
        {"SELECT LastSequence, Cabinet FROM Media ORDER BY LastSequence;", 2},
        {"SELECT Sequence FROM FeatureComponents as fc INNER JOIN File ON File.Component_ = "
         "fc.Component_  WHERE Feature_ = 'Agent' ORDER BY Sequence",
         1},
        {"SELECT value FROM VudozudInstallWizardData WHERE name = 'md5';", 1},
        // The files of every feature.
        {files + list + ") ORDER BY FileName;", 5},
    };
}

void Run(const std::string& label, const std::string& hostDb, const std::u16string& windowsDb,
         int rounds) {
    SimpleDB::Sqlite::QueriesFactory db(windowsDb, true);
    std::vector<Statement> statements = Statements(db);
    std::vector<std::unique_ptr<SimpleDB::Query>> queries;
    for (const auto& s : statements) queries.push_back(db.CreateQuery(s.sql));

    fs::path script = fs::temp_directory_path() / ("bench_package_db_" + label + ".sql");
    {
        std::ofstream out(script);
        for (int r = 0; r < rounds; ++r)
            for (const auto& s : statements) out << s.sql << (s.sql.back() == ';' ? "\n" : ";\n");
    }
    const std::string command =
        "sqlite3 -readonly '" + hostDb + "' < '" + script.string() + "' > /dev/null";

    // The two sides take turns, kTrials times each, and each is credited
    // with its best trial: one trial alone swings with the machine's load.
    std::size_t cells = 0;
    double ours = 1e30, shell = 1e30;
    int rc = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        // Every row of every statement, each column read as text (as the
        // shell prints it).
        auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            for (std::size_t q = 0; q < queries.size(); ++q)
                for (auto c = queries[q]->OpenCursor(); c->IsValid(); c->Next())
                    for (int i = 0; i < statements[q].columns; ++i)
                        if (!c->IsNull(i)) cells += c->GetTextValue(i).size();
        ours = std::min(ours, Seconds(start));

        start = std::chrono::steady_clock::now();
        rc |= std::system(command.c_str());
        shell = std::min(shell, Seconds(start));
    }
    fs::remove(script);

    EnterpriseInstaller::Msi::SqlitePackage package(
        u"Harvil64.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(windowsDb, true));
    std::set<std::u16string> features;
    for (auto f = package.GetFeatures(); f->IsValid(); f->Next()) features.insert(f->Value().Name);
    auto start = std::chrono::steady_clock::now();
    std::size_t files = 0;
    for (auto it = package.GetComponents(features); it->IsValid(); it->Next()) {
        it->Value();
        ++files;
    }
    double components = Seconds(start);

    std::printf(
        "%-8s %3d rounds of 13 statements, best of %d alternating trials: SimpleDB %.3f s, "
        "sqlite3 shell %.3f s%s, ratio (shell / ours) %.2fx; GetComponents over every feature "
        "(%zu files): %.3f s\n",
        label.c_str(), rounds, kTrials, ours, shell, rc == 0 ? "" : " (failed)", shell / ours,
        files, components);
    if (cells == 0) std::printf("no data read\n");
}

}  // namespace

int main() {
    std::string root = winsys::testing::CreateMachine();
    std::string dir = WI_SAMPLE_PACKAGES_DIR;
    CreateDirectoryW(u"C:\\bench", nullptr);
    struct Case {
        const char* label;
        const char* file;
        int rounds;
    } cases[] = {{"sample", "Harvil64.msi.db", 500}, {"grown", "Harvil64-grown.msi.db", 20}};
    for (const Case& c : cases) {
        std::u16string windows = u"C:\\bench\\" + Core::WidenUtf8String(c.file);
        winsys::MappedPath m;
        winsys::MapPath(windows, &m);
        fs::copy_file(dir + "/" + c.file, m.hostPath, fs::copy_options::overwrite_existing);
        Run(c.label, m.hostPath, windows, c.rounds);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

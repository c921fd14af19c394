// Reads a generated 20 MB XML document with our parser and with libxml2 in
// the same process, and prints both times and the ratio. Both sides are
// measured the same way: each round reads the file, builds the whole tree
// and frees it again (ours: host_file_input + ParseDocument + the document's
// destructor; libxml2: xmlReadFile + xmlFreeDoc), rounds alternate between
// the two, and the median and the best round of each are shown. Then whole
// processes: xml_parse beside xmllint --noout on three sizes of document.
#include <libxml/parser.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/xml_parser.h"
#include "measure.h"

extern char** environ;

namespace {

using bench::Median;
using bench::Seconds;
using bench::TimeProcess;

constexpr std::size_t kTargetSize = 20u << 20;
// The document both programs read as whole processes.
constexpr std::size_t kProcessSize = 50u << 20;

std::string Generate(std::size_t size = kTargetSize) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog generated=\"bench\">\n";
    xml.reserve(size + 4096);
    for (unsigned i = 0; xml.size() < size; ++i) {
        xml += "  <product id=\"" + std::to_string(i) + "\" sku=\"SKU-" +
               std::to_string(i * 7919u) + "\" available=\"" + (i % 3 ? "true" : "false") + "\">\n";
        xml += "    <name>Product number " + std::to_string(i) + " &amp; accessories</name>\n";
        xml +=
            "    <description xml:lang=\"en\">A sturdy, reliable item for everyday use; "
            "ships within " +
            std::to_string(i % 10 + 1) +
            " days. Caf\xC3\xA9 edition \xE2\x82\xAC &lt;limited&gt;.</description>\n";
        xml += "    <price currency=\"EUR\">" + std::to_string(i % 1000) + ".99</price>\n";
        xml += "    <tags><tag>alpha</tag><tag>beta</tag><tag>gamma</tag></tags>\n";
        xml += "    <!-- entry " + std::to_string(i) + " -->\n  </product>\n";
    }
    xml += "</catalog>\n";
    return xml;
}

// One round of our parser: read, build the tree, free it.
bool OursOnce(const char* path, double* seconds, std::size_t* products) {
    auto start = std::chrono::steady_clock::now();
    {
        xml_parser::host_file_input in(path);
        xml_parser::document doc;
        int line = 0, column = 0;
        if (!xml_parser::ParseDocument(doc, in, line, column) || !doc.Root()) {
            std::fprintf(stderr, "our parser failed at %d:%d\n", line, column);
            return false;
        }
        *products = doc.Root()->Children.size();
    }
    *seconds = Seconds(start);
    return true;
}

// One round of libxml2: read, build the tree, free it.
bool Libxml2Once(const char* path, double* seconds) {
    auto start = std::chrono::steady_clock::now();
    xmlDocPtr doc = xmlReadFile(path, nullptr, XML_PARSE_NONET);
    if (!doc) {
        std::fprintf(stderr, "libxml2 failed to read the document\n");
        return false;
    }
    xmlFreeDoc(doc);
    *seconds = Seconds(start);
    return true;
}

// Writes a generated document of about `size` bytes to a new temporary
// file; its path, or empty.
std::string WriteDocument(std::size_t size) {
    char path[] = "/tmp/bench_xml_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return {};
    }
    std::string xml = Generate(size);
    bool ok = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    close(fd);
    if (!ok) {
        std::perror("write");
        unlink(path);
        return {};
    }
    return path;
}

constexpr const char* kTwoElements =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog><product id=\"1\"/></catalog>\n";

// Writes `text` to a new temporary file; its path, or empty.
std::string WriteText(const std::string& text) {
    char path[] = "/tmp/bench_xml_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) unlink(path);
    return ok ? path : std::string();
}

// The mean seconds of `runs` runs of a program (and in `cpu` their mean
// processor time); negative when one fails.
double TimeRuns(const std::vector<std::string>& args, int runs, double* cpu) {
    double total = 0;
    *cpu = 0;
    for (int i = 0; i < runs; ++i) {
        double used = 0;
        const double one = TimeProcess(args, &used);
        if (one < 0) return -1;
        total += one;
        *cpu += used / runs;
    }
    return total / runs;
}

}  // namespace

int main(int argc, char** argv) {
    // The whole-process side: read one document, build its tree, free it.
    if (argc == 3 && std::string(argv[1]) == "--parse") {
        double seconds = 0;
        std::size_t products = 0;
        return OursOnce(argv[2], &seconds, &products) ? 0 : 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char path[] = "/tmp/bench_xml_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    std::string xml = Generate();
    if (write(fd, xml.data(), xml.size()) != static_cast<ssize_t>(xml.size())) {
        std::perror("write");
        return 1;
    }
    close(fd);
    std::printf("document: %.1f MB, %d rounds each, alternating\n", xml.size() / 1048576.0, rounds);
    xml.clear();
    xml.shrink_to_fit();

    LIBXML_TEST_VERSION
    std::vector<double> ours, theirs;
    std::size_t products = 0;
    bool ok = true;
    for (int run = 0; run < rounds && ok; ++run) {
        double a = 0, b = 0;
        ok = OursOnce(path, &a, &products) && Libxml2Once(path, &b);
        ours.push_back(a);
        theirs.push_back(b);
    }
    xmlCleanupParser();
    unlink(path);
    if (!ok) return 1;
    const double o = Median(ours), t = Median(theirs);
    std::printf("our parser: median %.3f s, best %.3f s (%zu products; read, tree and free)\n", o,
                *std::min_element(ours.begin(), ours.end()), products);
    std::printf("libxml2:    median %.3f s, best %.3f s (xmlReadFile and xmlFreeDoc)\n", t,
                *std::min_element(theirs.begin(), theirs.end()));
    std::printf("ratio (libxml2 / ours, above 1 means ours is faster): %.2f\n", t / o);

    // Whole processes: a program of this tree (xml_parse, linking the core
    // library alone) and xmllint --noout, on a document of two elements, one
    // of 1 MB and one of 50 MB. Each round runs both, in turn (the order
    // alternating between rounds), each several times on the small ones;
    // the figure of each is the median over the rounds of its mean run.
    struct Size {
        const char* name;
        std::size_t bytes;  // 0: two elements
        int runs;
    };
    const Size sizes[] = {
        {"2 elements", 0, 100}, {"1 MB", 1u << 20, 20}, {"50 MB", kProcessSize, 1}};
    const int processRounds = std::max(rounds, 5);
    for (const Size& size : sizes) {
        std::string file = size.bytes ? WriteDocument(size.bytes) : WriteText(kTwoElements);
        if (file.empty()) return 1;
        std::vector<double> oursRuns, theirRuns, oursCpu, theirCpu;
        for (int round = 0; round < processRounds; ++round) {
            double a = 0, b = 0, aCpu = 0, bCpu = 0;
            auto runOurs = [&] { a = TimeRuns({WI_XML_PARSE, file}, size.runs, &aCpu); };
            auto runTheirs = [&] { b = TimeRuns({"xmllint", "--noout", file}, size.runs, &bCpu); };
            if (round % 2 == 0) {
                runOurs();
                runTheirs();
            } else {
                runTheirs();
                runOurs();
            }
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "a process failed (ours %.4f, xmllint %.4f)\n", a, b);
                unlink(file.c_str());
                return 1;
            }
            oursRuns.push_back(a);
            theirRuns.push_back(b);
            oursCpu.push_back(aCpu);
            theirCpu.push_back(bCpu);
        }
        unlink(file.c_str());
        const double o = Median(oursRuns), t = Median(theirRuns);
        const double oc = Median(oursCpu), tc = Median(theirCpu);
        std::printf(
            "whole processes, %s: xml_parse %.2f ms (cpu %.2f), xmllint --noout %.2f ms (cpu "
            "%.2f), ours / xmllint %.2f, cpu %.2f (medians of %d alternating rounds of %d runs)\n",
            size.name, o * 1000, oc * 1000, t * 1000, tc * 1000, o / t, oc / tc, processRounds,
            size.runs);
    }
    return 0;
}

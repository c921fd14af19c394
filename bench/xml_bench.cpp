// Reads a generated 20 MB XML document with our parser and with
// `xmllint --noout` in the same run, and prints both times and the ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/xml_parser.h"

namespace {

constexpr std::size_t kTargetSize = 20u << 20;

std::string Generate() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog generated=\"bench\">\n";
    xml.reserve(kTargetSize + 4096);
    for (unsigned i = 0; xml.size() < kTargetSize; ++i) {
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

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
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
    std::printf("document: %.1f MB\n", xml.size() / 1048576.0);
    xml.clear();
    xml.shrink_to_fit();

    // Best of three runs each, so that a cold cache does not decide.
    double ours = 1e9;
    std::size_t elements = 0;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        xml_parser::host_file_input in(path);
        xml_parser::document doc;
        int line = 0, column = 0;
        bool ok = xml_parser::ParseDocument(doc, in, line, column);
        double t = Seconds(start);
        if (!ok) {
            std::fprintf(stderr, "parse failed at %d:%d\n", line, column);
            unlink(path);
            return 1;
        }
        if (t < ours) ours = t;
        elements = doc.Root()->Children.size();
    }
    std::printf("our parser:      %.3f s (%zu products, tree included)\n", ours, elements);

    double lint = 1e9;
    std::string cmd = std::string("xmllint --noout ") + path;
    bool haveLint = std::system("xmllint --version >/dev/null 2>&1") == 0;
    if (haveLint) {
        for (int run = 0; run < 3; ++run) {
            auto start = std::chrono::steady_clock::now();
            int rc = std::system(cmd.c_str());
            double t = Seconds(start);
            if (rc != 0) {
                std::fprintf(stderr, "xmllint failed\n");
                haveLint = false;
                break;
            }
            if (t < lint) lint = t;
        }
    }
    unlink(path);
    if (!haveLint) {
        std::printf("xmllint --noout: not available\n");
        return 0;
    }
    std::printf("xmllint --noout: %.3f s\n", lint);
    std::printf("ratio (ours / xmllint): %.2f\n", ours / lint);
    return 0;
}

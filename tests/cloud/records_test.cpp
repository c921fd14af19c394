#include <gtest/gtest.h>

#include "cloud/http_records.h"

namespace {

TEST(HttpRecords, DefaultsAndValueSemantics) {
    Http::TransportResult result;
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timings.has_value());
    EXPECT_TRUE(result.host.empty());
    EXPECT_EQ(result.port, 80);
    EXPECT_EQ(result.totalTime, 0.0);

    Http::TransportRequest request;
    EXPECT_FALSE(request.timings);
    EXPECT_FALSE(request.onComplete);
    EXPECT_FALSE(request.onProgress);
    request.path = "p";
    request.headers["h"] = "v";
    int calls = 0;
    request.onComplete = [&calls](Common::Error, Http::TransportResult) { ++calls; };
    Http::TransportRequest copy = request;
    Http::TransportRequest moved = std::move(request);
    EXPECT_EQ(copy.path, "p");
    EXPECT_EQ(moved.headers.at("h"), "v");
    copy.onComplete({}, {});
    moved.onComplete({}, {});
    EXPECT_EQ(calls, 2);
}

}  // namespace

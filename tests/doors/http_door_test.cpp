// The HTTP door with curl, against a fake station on its own thread.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "doors_test_support.h"
#include "fake_station.h"
#include "open_doors.h"
#include "scratch_folder.h"

using doorstest::Curl;

namespace {

const char kToken[] = "line-7-0123456789abcdef";

using doorstest::Open;

}  // namespace

TEST(HttpDoor, StatusEventsAndControl) {
    doors::Hub hub;
    FakeStationOptions o;
    o.sockets = 2;
    o.startInSetup = true;
    FakeStation station(hub, o);
    std::string error;
    auto doors = Open(hub, {"--http", "127.0.0.1:0"}, &error);
    ASSERT_TRUE(doors) << error;
    station.Start();
    const std::string base = "http://127.0.0.1:" + std::to_string(doors->HttpPort());

    auto a = Curl(base + "/status");
    EXPECT_EQ(a.code, 200);
    EXPECT_NE(a.body.find("\"station\":\"L1\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"state\":\"setup\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"port\":\"COM6\""), std::string::npos) << a.body;

    // Control is POST only; each answer says ok or why not.
    EXPECT_EQ(Curl(base + "/start").code, 405);
    a = Curl("-X POST " + base + "/start");
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body, "{\"ok\":true}");
    a = Curl("-X POST " + base + "/start");
    EXPECT_EQ(a.code, 409);
    EXPECT_EQ(a.body, "{\"ok\":false,\"error\":\"the station is already running\"}");
    EXPECT_EQ(Curl("-X POST " + base + "/nothing").code, 404);

    // A late client gets the whole state first, then what happens.
    const auto events = doorstest::Run("curl -s -N -m 3 " + base + "/events");
    EXPECT_EQ(events.text.rfind("event: status\ndata: {\"station\":\"L1\"", 0), 0u)
        << events.text.substr(0, 200);
    EXPECT_NE(events.text.find("event: socket\n"), std::string::npos);
    EXPECT_NE(events.text.find("event: attempt_begun\n"), std::string::npos);
    EXPECT_NE(events.text.find("event: attempt_finished\n"), std::string::npos);
    EXPECT_NE(events.text.find("\"result\":\"pass\""), std::string::npos);

    EXPECT_EQ(Curl("-X POST " + base + "/pause").code, 200);
    EXPECT_EQ(station.State(), doors::StationState::Paused);
    EXPECT_NE(Curl(base + "/status").body.find("\"state\":\"paused\""), std::string::npos);
    EXPECT_EQ(Curl("-X POST " + base + "/resume").code, 200);
    EXPECT_EQ(station.State(), doors::StationState::Production);
    EXPECT_EQ(Curl("-X POST " + base + "/stop").code, 200);
    EXPECT_EQ(station.State(), doors::StationState::Stopping);

    // A malformed request is answered and cut off; the door goes on.
    const auto bad =
        doorstest::Run("printf 'GARBAGE\\r\\n\\r\\n' | curl -s -m 3 telnet://127.0.0.1:" +
                       std::to_string(doors->HttpPort()));
    EXPECT_EQ(bad.text.rfind("HTTP/1.1 400 ", 0), 0u) << bad.text;
    std::string huge(20000, 'x');
    EXPECT_EQ(Curl("-H 'X-Big: " + huge + "' " + base + "/status").code, 431);
    EXPECT_EQ(Curl(base + "/status").code, 200);
    station.Stop();
}

TEST(HttpDoor, OffLoopbackOnlyWithTheToken) {
    ScratchFolder folder("doors-token");
    const std::string tokenFile = folder.Path() + "/token";
    std::ofstream(tokenFile) << kToken << "\n";
    doors::Hub hub;
    FakeStation station(hub, {});
    std::string error;

    // Without a token file, or with one others may read, it does not open.
    EXPECT_FALSE(Open(hub, {"--http", "0.0.0.0:0"}, &error));
    EXPECT_NE(error.find("--http-token-file"), std::string::npos) << error;
    ::chmod(tokenFile.c_str(), 0644);
    EXPECT_FALSE(Open(hub, {"--http", "0.0.0.0:0", "--http-token-file", tokenFile}, &error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_EQ(error.find(kToken), std::string::npos);

    ::chmod(tokenFile.c_str(), 0600);
    auto doors = Open(hub, {"--http", "0.0.0.0:0", "--http-token-file", tokenFile}, &error);
    ASSERT_TRUE(doors) << error;
    station.Start();
    const std::string base = "http://127.0.0.1:" + std::to_string(doors->HttpPort());
    const std::string good = std::string("-H 'Authorization: Bearer ") + kToken + "' ";
    const std::string wrong = "-H 'Authorization: Bearer line-7-0123456789abcdeX' ";
    for (const std::string path : {"/status", "/events", "/metrics"}) {
        EXPECT_EQ(Curl(base + path).code, 401) << path;
        EXPECT_EQ(Curl(wrong + base + path).code, 401) << path;
    }
    for (const std::string path : {"/pause", "/resume", "/stop"}) {
        EXPECT_EQ(Curl("-X POST " + base + path).code, 401) << path;
        const auto a = Curl("-X POST " + wrong + base + path);
        EXPECT_EQ(a.code, 401) << path;
        EXPECT_EQ(a.body.find(kToken), std::string::npos);
    }
    EXPECT_EQ(station.State(), doors::StationState::Production);
    EXPECT_EQ(Curl(good + base + "/status").code, 200);
    EXPECT_EQ(Curl("-X POST " + good + base + "/pause").code, 200);
    EXPECT_EQ(station.State(), doors::StationState::Paused);
    EXPECT_EQ(doors->Describe().find(kToken), std::string::npos);
    station.Stop();
}

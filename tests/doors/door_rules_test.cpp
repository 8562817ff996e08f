// The doors' rules that need no server: which command lines open which
// door, the request limits, the hub's drop-oldest and the outbox's journal.

#include <gtest/gtest.h>

#include <fstream>

#include "door_options.h"
#include "http_request.h"
#include "hub.h"
#include "outbox.h"
#include "scratch_folder.h"

TEST(DoorRules, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // a part of it; empty: accepted
    };
    const Case cases[] = {
        {{"--http", "8080"}, ""},
        {{"--http=127.0.0.1:8080", "--modbus", "[::1]:1502", "--trigger", "plc"}, ""},
        {{"--http", "10.0.0.5:8080"}, "needs --http-token-file"},
        {{"--http", "0.0.0.0:80", "--http-token-file", "/t"}, ""},
        {{"--http", "line7:80"}, "IP address"},
        {{"--http-token-file", "/t"}, "belongs to --http"},
        {{"--modbus", "0.0.0.0:502"}, "needs --modbus-allow"},
        {{"--modbus", "0.0.0.0:502", "--modbus-allow", "10.0.0.0/24"}, ""},
        {{"--modbus", "0.0.0.0:502", "--modbus-allow", "10.0.0.0/33"}, "CIDR"},
        {{"--trigger", "plc"}, "needs --modbus"},
        {{"--trigger", "button", "--modbus", "502"}, "takes plc"},
        {{"--mqtt", "mqtt://broker:1883/line"}, ""},
        {{"--mqtt", "mqtts://broker/line", "--mqtt-ca", "/ca.pem"}, ""},
        {{"--mqtt", "mqtt://u:secret@broker/line"}, "--mqtt-password-file"},
        {{"--mqtt", "http://broker/line"}, "mqtt://"},
        {{"--mqtt", "mqtt://broker/line", "--mqtt-ca", "/ca.pem"}, "mqtts://"},
        {{"--mqtt", "mqtt://broker/line", "--mqtt-password-file", "/p"}, "needs a user"},
        {{"--mqtt", "mqtt://broker:99999/line"}, "port"},
        {{"--http"}, "needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "station");
        doors::DoorsOptions o;
        std::string error;
        const bool ok = doors::TakeDoorOptions(args, &o, &error);
        EXPECT_EQ(ok, c.error.empty()) << c.args[0] << " " << error;
        if (!c.error.empty()) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            // The program's own words stay for its parser.
            EXPECT_EQ(args, std::vector<std::string>{"station"});
        }
    }
}

TEST(DoorRules, RequestLimits) {
    struct Case {
        std::string bytes;
        doors::ParseStatus status;
        int httpStatus;
    };
    std::string manyHeaders = "GET /status HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 40; ++i) manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
    const Case cases[] = {
        {"GET /status HTTP/1.1\r\nHost: x\r\n\r\n", doors::ParseStatus::Complete, 0},
        {"GET /status HTTP/1.1\nHost: x\n\n", doors::ParseStatus::Complete, 0},
        {"GET /status HTTP/1.1\r\nHost: x\r\n", doors::ParseStatus::NeedMore, 0},
        {"GET /status HTTP/1.1\r\n\r\n", doors::ParseStatus::Bad, 400},
        {"GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n", doors::ParseStatus::Bad, 414},
        {"GET /" + std::string(3000, 'a'), doors::ParseStatus::Bad, 414},
        {manyHeaders + "\r\n", doors::ParseStatus::Bad, 431},
        {"GET /status HTTP/1.1\r\nHost: x\r\nX: " + std::string(9000, 'b'), doors::ParseStatus::Bad,
         431},
        {"POST /pause HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n", doors::ParseStatus::Bad,
         413},
        {"POST /pause HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         doors::ParseStatus::Bad, 501},
        {"GET /status HTTP/2.0\r\n\r\n", doors::ParseStatus::Bad, 505},
        {std::string("\x16\x03\x01\x02\x00\x01", 6), doors::ParseStatus::Bad, 400},
    };
    for (const Case& c : cases) {
        std::string buffer = c.bytes;
        doors::HttpRequest r;
        const doors::ParseResult got = doors::ParseRequest(buffer, {}, &r);
        EXPECT_EQ(got.status, c.status) << c.bytes.substr(0, 40);
        EXPECT_EQ(got.httpStatus, c.httpStatus) << c.bytes.substr(0, 40);
    }
}

TEST(DoorRules, SlowDoorLosesItsOldestEventsNotTheStationsTime) {
    doors::Hub hub;
    int wakes = 0;
    doors::Hub::Client slow(hub, 2, [&wakes] { ++wakes; });
    for (int i = 0; i < 5; ++i) {
        record::Attempt a;
        a.attemptId = std::to_string(i);
        a.result = record::Result::Pass;
        hub.Push(doors::Event::Finished(a));
    }
    const doors::Delivery d = slow.Take();
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events.front().attempt.attemptId, "3");
    EXPECT_EQ(d.dropped, 3u);
    EXPECT_EQ(wakes, 1);  // one wake until the door takes
    // The metrics count every attempt all the same.
    EXPECT_EQ(hub.Totals().bySocket.at({1, "pass"}).count, 5);
}

TEST(DoorRules, OutboxKeepsWhatWasNotAcknowledged) {
    ScratchFolder folder("doors-outbox");
    const std::string path = folder.Path() + "/outbox";
    std::uint64_t first = 0, second = 0;
    std::string error;
    {
        doors::Outbox box;
        ASSERT_TRUE(box.Open(path, &error)) << error;
        ASSERT_TRUE(box.Add("line/L1/attempt", "{\"a\":1}\n", &first, &error));
        ASSERT_TRUE(box.Add("line/L 1/attempt", "{\"b\":2}", &second, &error));
        box.Acknowledge(first);
    }
    // A crash in the middle of the next record.
    std::ofstream(path, std::ios::app) << "M 9 15 40\nline/L1/att";
    doors::Outbox box;
    ASSERT_TRUE(box.Open(path, &error)) << error;
    ASSERT_EQ(box.Waiting().size(), 1u);
    EXPECT_EQ(box.Waiting().at(second).topic, "line/L 1/attempt");
    EXPECT_EQ(box.Waiting().at(second).payload, "{\"b\":2}");
    std::uint64_t third = 0;
    ASSERT_TRUE(box.Add("t", "p", &third, &error));
    EXPECT_GT(third, second);
}

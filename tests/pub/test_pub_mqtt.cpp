// The MQTT target against a real mosquitto broker started by the test on loopback: the
// lines of each instrument on its own topic, QoS 1, every reading delivered once through
// a broker restart to a reader with a persistent session, and the URL forms.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <mutex>
#include <random>
#include <thread>

#include "pub/pub_line_protocol.h"
#include "pub/pub_mqtt_target.h"
#include "pub/pub_publisher.h"
#include "pub/pub_watch.h"
#include "pub/pub_status.h"
#include "support/gate_proxy.h"
#include "support/mqtt_broker.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using broker_t = velkaro_test::mqtt_broker_t;
constexpr int broker_port = velkaro_test::mqtt_broker_port;

// Collects every message under a topic filter, in a persistent session ("lab-reader"):
// the broker keeps the QoS 1 messages that arrive while it is away.
class subscriber_t {
public:
    subscriber_t(const std::string& address, const std::string& filter) {
        m_mosq = mosquitto_new("lab-reader", false, this);
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<subscriber_t*>(self);
            std::lock_guard<std::mutex> lock(s->m_mutex);
            s->m_payloads[m->topic].append(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
        });
        m_ok = mosquitto_connect(m_mosq, address.c_str(), broker_port, 30) == MOSQ_ERR_SUCCESS &&
               mosquitto_subscribe(m_mosq, nullptr, filter.c_str(), 1) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
    }
    ~subscriber_t() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    bool ok() const { return m_ok; }
    std::map<std::string, std::string> payloads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_payloads;
    }

private:
    mosquitto* m_mosq = nullptr;
    bool m_ok = false;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_payloads;
};

TEST(pub_mqtt, each_instrument_on_its_topic_every_reading_once_through_a_broker_restart) {
    if (!velkaro_test::program_available("mosquitto")) GTEST_SKIP() << "mosquitto not installed";
    mosquitto_lib_init();
    broker_t broker;
    velkaro_test::temp_dir_t spool;
    pub_options_t o;
    o.spool_root = spool.path();
    o.min_backoff_s = 0.05;
    o.max_backoff_s = 0.2;
    pub_publisher_t publisher(o);
    pub_target_config_t c;
    c.url = "mqtt://" + broker.address() + ":" + std::to_string(broker_port) + "/lab";
    std::string error;
    auto target = pub_make_target(c, error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(publisher.add_target(std::move(target), error)) << error;
    publisher.start();

    // Two instruments; one's serial holds a level separator and a wildcard.
    pub_series_t a(pub_measurement_reading, {"bench 1", "VXA-2", "SN/1#", "VOLT", "VDC", 0, ""});
    pub_series_t b(pub_measurement_reading, {"bench 1", "VXB-1", "B7", "CURR", "ADC", 0, ""});
    std::map<std::string, std::string> expected;
    const int64_t t0 = 1700000000000000;
    auto submit = [&](int i) {
        auto batch = std::make_shared<pub_batch_t>();
        std::string la, lb;
        a.append_reading(i * 1.5, t0 + i * 200000, la);
        b.append_reading(-i * 0.25, t0 + i * 200000, lb);
        expected["lab/bench 1/VXA-2/SN_1_/readings"] += la;
        expected["lab/bench 1/VXB-1/B7/readings"] += lb;
        batch->lines = la + lb;
        batch->readings = 2;
        publisher.submit(batch);
    };
    // A reader subscribes, then goes away; the broker goes down too.
    ASSERT_TRUE(broker.start());
    {
        subscriber_t first(broker.address(), "lab/#");
        ASSERT_TRUE(first.ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // subscribed before it leaves
    }
    broker.stop();
    // Readings meanwhile wait in the spool.
    for (int i = 0; i < 10; ++i) submit(i);
    for (int i = 0; i < 200 && publisher.status()[0].state != pub_state_failing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(publisher.status()[0].state, pub_state_failing);
    // The broker is back: the spool drains, the readings go on.
    ASSERT_TRUE(broker.start());
    for (int i = 10; i < 20; ++i) submit(i);
    ASSERT_TRUE(publisher.wait_drained(std::chrono::seconds(20)));
    EXPECT_EQ(publisher.status()[0].published, 40u);
    // The reader comes back to every reading, on its instrument's topic, in order, once.
    subscriber_t reader(broker.address(), "lab/#");
    ASSERT_TRUE(reader.ok());
    std::map<std::string, std::string> got;
    for (int i = 0; i < 400 && got != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        got = reader.payloads();
    }
    EXPECT_EQ(got, expected);
    publisher.stop();
}

// A bench allowed only under its own station: its readings are taken, a foreign
// station's are refused with the broker's MQTT 5 reason, never counted as delivered.
TEST(pub_mqtt, broker_acl_refuses_a_foreign_station_with_its_reason) {
    if (!velkaro_test::program_available("mosquitto")) GTEST_SKIP() << "mosquitto not installed";
    // The ACL the README gives: each bench's user writes only under the station of its name.
    broker_t broker("pattern write lab/%u/#\nuser telegraf\ntopic read lab/#\n", "bench-a", "pw-a");
    ASSERT_TRUE(broker.login_ok());
    ASSERT_TRUE(broker.start());
    pub_target_config_t config;
    config.url = "mqtt://bench-a@" + broker.address() + ":" + std::to_string(broker_port) + "/lab";
    config.password = "pw-a";
    config.timeout_s = 10;
    std::string error;
    auto target = pub_make_target(config, error);
    ASSERT_TRUE(target) << error;

    const auto own = target->send("velkaro_reading,station=bench-a,model=VXA-2,serial=1 value=1 5\n");
    EXPECT_EQ(own.kind, pub_send_result_t::sent) << own.reason;
    const auto foreign = target->send("velkaro_reading,station=bench-b,model=VXA-2,serial=1 value=2 6\n");
    EXPECT_EQ(foreign.kind, pub_send_result_t::refused) << foreign.reason;
    EXPECT_NE(foreign.reason.find("Not authorized"), std::string::npos) << foreign.reason;
    // The refusal does not stick to the connection: the own station goes on.
    const auto again = target->send("velkaro_reading,station=bench-a,model=VXA-2,serial=1 value=3 7\n");
    EXPECT_EQ(again.kind, pub_send_result_t::sent) << again.reason;
}

// A login the broker takes delivers; a wrong password is told with the broker's reason,
// never with the password, and the lines stay to be sent again.
TEST(pub_mqtt, login_right_and_wrong_password) {
    if (!velkaro_test::program_available("mosquitto")) GTEST_SKIP() << "mosquitto not installed";
    broker_t broker("", "bench", "s3cret-right");
    ASSERT_TRUE(broker.login_ok());
    ASSERT_TRUE(broker.start());
    const std::string line = "velkaro_reading,station=a,model=VXA-2,serial=1 value=1 5\n";
    struct case_t {
        const char* password;
        pub_send_result_t::kind_t kind;
        const char* reason;
    } cases[] = {
        {"s3cret-right", pub_send_result_t::sent, ""},
        // mosquitto 2.0 answers a wrong password with "not authorised" (0x87).
        {"s3cret-wrong", pub_send_result_t::retry, "the broker refused the connection: Not authorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        pub_target_config_t config;
        config.url = "mqtt://bench@" + broker.address() + ":" + std::to_string(broker_port) + "/lab";
        config.password = c.password;
        config.timeout_s = 10;
        std::string error;
        auto target = pub_make_target(config, error);
        ASSERT_TRUE(target) << error;
        const auto result = target->send(line);
        EXPECT_EQ(result.kind, c.kind) << result.reason;
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.reason.find("s3cret"), std::string::npos);
    }
}

// mqtts: the broker's certificate verified against the CA given; without it (the
// system's store does not know the test CA) nothing is sent and the reason says TLS.
TEST(pub_mqtt, tls_with_the_ca_given_and_an_untrusted_certificate) {
    if (!velkaro_test::program_available("mosquitto") || !velkaro_test::program_available("openssl"))
        GTEST_SKIP() << "mosquitto or openssl not installed";
    broker_t broker;
    ASSERT_TRUE(broker.add_tls_listener());
    ASSERT_TRUE(broker.start());
    const std::string line = "velkaro_reading,station=a,model=VXA-2,serial=1 value=1 5\n";
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "CA given" : "system store");
        pub_target_config_t config;
        config.url = "mqtts://" + broker.address() + ":" + std::to_string(broker_t::tls_port) + "/lab";
        if (trusted) config.ca_file = broker.ca_file();
        config.timeout_s = 10;
        std::string error;
        auto target = pub_make_target(config, error);
        ASSERT_TRUE(target) << error;
        const auto result = target->send(line);
        EXPECT_EQ(result.kind, trusted ? pub_send_result_t::sent : pub_send_result_t::retry) << result.reason;
        if (!trusted) {
            EXPECT_NE(result.reason.find("certificate"), std::string::npos) << result.reason;
        }
    }
}

// An mqtts target whose CA file cannot be read: libmosquitto would go on without TLS, so
// no connection is made at all, neither for deliveries (which report the TLS fault) nor
// for the instruments' status. A plain TCP listener in the broker's place sees no login.
TEST(pub_mqtt, an_unreadable_ca_file_sends_nothing_in_clear) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    velkaro_test::temp_dir_t dir;
    pub_target_config_t config;
    config.url = "mqtts://reader@127.0.0.1:" + std::to_string(port) + "/lab";
    config.ca_file = dir.path() + "/missing-ca.pem";
    config.password = "hunter2";
    config.timeout_s = 2;
    std::string error;
    auto target = pub_make_target(config, error);
    ASSERT_TRUE(target) << error;
    target->set_spool_directory(dir.path() + "/spool");
    auto sink = target->make_status_sink();
    ASSERT_TRUE(sink);
    const pub_instrument_key_t key{"s", "VXA-2", "7"};
    sink->publish(key, pub_status_json(pub_status_t{}));
    const auto result = target->send("velkaro_reading,station=s,model=VXA-2,serial=7 value=1 5\n");
    EXPECT_EQ(result.kind, pub_send_result_t::retry);
    EXPECT_NE(result.reason.find("TLS"), std::string::npos) << result.reason;

    // Whatever reaches the listener within 1.5 s (libmosquitto's thread would connect at once).
    std::string received;
    int connections = 0;
    for (int round = 0; round < 15; ++round) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections;
            char buf[512];
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 500) == 1) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n > 0) received.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
        }
    }
    sink->close(key, pub_status_will_json("V9.9"));
    ::close(listener);
    EXPECT_EQ(received.find("hunter2"), std::string::npos) << "the password went out in clear";
    EXPECT_EQ(connections, 0);
}

// watch --json against two benches publishing through the target: each bench's row
// carries its own station, model, serial, state, last reading and unit.
TEST(pub_mqtt, watch_json_shows_two_benches_with_their_readings) {
    if (!velkaro_test::program_available("mosquitto")) GTEST_SKIP() << "mosquitto not installed";
    broker_t broker;
    ASSERT_TRUE(broker.start());
    const std::string base = broker.address() + ":" + std::to_string(broker_port) + "/lab";
    velkaro_test::process_result_t watched;
    std::thread watcher(
        [&] { watched = velkaro_test::run_process(VELKARO_CLI_PATH, {"watch", "mqtt://" + base, "--json", "--time", "3"}); });
    pub_target_config_t config;
    config.url = "mqtt://" + base;
    config.timeout_s = 10;
    std::string error;
    auto target = pub_make_target(config, error);
    ASSERT_TRUE(target) << error;
    // Bounded: 20 batches 100 ms apart, well inside the watch's 3 s; the last ones are seen.
    constexpr int batches = 20;
    for (int i = 1; i <= batches; ++i) {
        const std::string n = std::to_string(i);
        const auto r = target->send("velkaro_reading,station=bench-a,model=VXA-2,serial=A1,function=VOLT,unit=VDC value=" +
                                    n + ".5 " + n + "000\n" +
                                    "velkaro_scan,station=bench-b,model=VXB-1,serial=B7,function=RES,unit=Ω,channel=2 "
                                    "value=" + n + "e3,alarm=0i " + n + "000\n");
        EXPECT_EQ(r.kind, pub_send_result_t::sent) << r.reason;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    watcher.join();
    ASSERT_EQ(watched.exit_code, 0) << watched.err;
    std::map<std::string, nlohmann::json> last;  // by station
    std::istringstream lines(watched.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        last[j.at("station").get<std::string>()] = j;
    }
    ASSERT_EQ(last.size(), 2u) << watched.out;
    EXPECT_EQ(last["bench-a"]["model"], "VXA-2");
    EXPECT_EQ(last["bench-a"]["serial"], "A1");
    EXPECT_EQ(last["bench-a"]["state"], "measuring");
    EXPECT_EQ(last["bench-a"]["value"], 20.5);
    EXPECT_EQ(last["bench-a"]["unit"], "VDC");
    EXPECT_EQ(last["bench-b"]["model"], "VXB-1");
    EXPECT_EQ(last["bench-b"]["state"], "scanning");
    EXPECT_EQ(last["bench-b"]["value"], 20e3);
    EXPECT_EQ(last["bench-b"]["unit"], "Ω");
    EXPECT_GE(last["bench-a"]["readings"].get<int>(), 1);
    EXPECT_LE(last["bench-a"]["readings"].get<int>(), batches);
}

// The table takes whatever arrives under the prefix: foreign topics and broken payloads
// change nothing they should not, and never crash.
TEST(pub_mqtt, watch_table_hostile_messages) {
    pub_watch_table_t table("lab");
    EXPECT_EQ(table.update("other/a/b/c/readings", "x value=1 1\n", 1), nullptr);
    EXPECT_EQ(table.update("lab/a/b/readings", "x value=1 1\n", 1), nullptr);
    EXPECT_EQ(table.update("lab/a/b/c/d/readings", "x value=1 1\n", 1), nullptr);
    EXPECT_EQ(table.update("lab/a/b/c/other", "x value=1 1\n", 1), nullptr);
    EXPECT_EQ(table.update("lab", "", 1), nullptr);
    const char* payloads[] = {"", "\n\n", "x", "x,unit=V", "x,unit=V value=", "x,unit=V value=abc 1",
                              "x,unit=\\", "x value=\"un\\\"closed", "x,unit=V value=2 1\nx,unit=\\"};
    for (const char* p : payloads) {
        SCOPED_TRACE(p);
        const pub_watch_row_t* row = table.update("lab/s/m/n/readings", p, 2);
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->has_value);
    }
    const pub_watch_row_t* row = table.update("lab/s/m/n/readings", "x,unit=m\\ V value=-1.5e-3 1\n", 3);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->has_value);
    EXPECT_EQ(row->value, -1.5e-3);
    EXPECT_EQ(row->unit, "m V");
    row = table.update("lab/s/m/n/status", "{\"state\":\"lost\"}", 4);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->state, "lost");
    EXPECT_EQ(table.rows().size(), 1u);
    // Escape sequences in the topic levels, the state and the unit are kept in the row but
    // never printed as they are: no cursor movement, no colour, no title change.
    row = table.update("lab/\x1b[2J\x1b[H/m\x07/\xc2\x9b" "31m/status", "{\"state\":\"idle\\u001b]0;owned\\u0007\"}", 5);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->station, "\x1b[2J\x1b[H");
    EXPECT_EQ(row->state, "idle\x1b]0;owned\x07");
    row = table.update("lab/\x1b[2J\x1b[H/m\x07/\xc2\x9b" "31m/readings", "x,unit=V\x1b[31m value=1 1\n", 6);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(pub_watch_printable(row->station), "?[2J?[H");
    EXPECT_EQ(pub_watch_printable(row->model), "m?");
    EXPECT_EQ(pub_watch_printable(row->serial), "?31m");
    EXPECT_EQ(pub_watch_printable(row->state), "idle?]0;owned?");
    EXPECT_EQ(pub_watch_printable(row->unit), "V?[31m");
    EXPECT_EQ(pub_watch_printable("\r\n\t\x7f" "Ω µV"), "????Ω µV") << "other UTF-8 stays";
    EXPECT_EQ(pub_watch_printable("\xc2"), "\xc2") << "a cut sequence is read no further";
    EXPECT_EQ(table.rows().size(), 2u);
    EXPECT_EQ(table.ignored(), 0u);
}

// A broker publishing endless distinct topics fills the table up to its cap and no
// further; the instruments already there keep being updated.
TEST(pub_mqtt, watch_table_rows_are_capped) {
    pub_watch_table_t table("lab");
    const std::size_t cap = pub_watch_table_t::max_rows;
    for (std::size_t i = 0; i < cap; ++i)
        ASSERT_NE(table.update("lab/s/m/" + std::to_string(i) + "/readings", "x value=1 1\n", 1), nullptr) << i;
    EXPECT_EQ(table.rows().size(), cap);
    EXPECT_EQ(table.ignored(), 0u);
    EXPECT_EQ(table.update("lab/s/m/" + std::to_string(cap) + "/readings", "x value=1 1\n", 2), nullptr);
    EXPECT_EQ(table.update("lab/s/m/other/status", "{\"state\":\"idle\"}", 2), nullptr);
    EXPECT_EQ(table.rows().size(), cap);
    EXPECT_EQ(table.ignored(), 2u);
    const pub_watch_row_t* row = table.update("lab/s/m/0/readings", "x value=7 1\n", 3);
    ASSERT_NE(row, nullptr) << "a known instrument still updates";
    EXPECT_EQ(row->value, 7);
    EXPECT_EQ(row->readings, 2u);
    // A row that goes (its retained status cleared) makes room again.
    EXPECT_EQ(table.update("lab/s/m/1/status", "", 4), nullptr);
    EXPECT_NE(table.update("lab/s/m/other/status", "{\"state\":\"idle\"}", 5), nullptr);
    EXPECT_EQ(table.rows().size(), cap);
}

TEST(pub_mqtt, urls_and_topics) {
    struct url_case_t {
        const char* url;
        bool ok;
        const char* name_or_error;
    } cases[] = {
        {"mqtt://127.0.0.1/lab", true, "mqtt://127.0.0.1/lab"},
        {"mqtt://reader@127.0.0.1:1884/lab/benches", true, "mqtt://127.0.0.1:1884/lab/benches"},
        {"mqtt://u:hunter2@127.0.0.1/lab", false, "no password in the URL"},
        {"mqtt://127.0.0.1", false, "not an MQTT target"},
        {"mqtt://127.0.0.1/lab/#", false, "not an MQTT target"},
        // A password with "/", "?" or "#" in it (base64) ends the authority early; a
        // query would stay in the target's name.
        {"mqtt://u:hunter2/x@127.0.0.1/lab", false, "no password in the URL of a target (mqtt://u:***@127.0.0.1/lab)"},
        {"mqtts://u:1884/hunter2@127.0.0.1/lab", false, "(mqtts://u:***@127.0.0.1/lab)"},
        {"mqtt://u:hun?ter2#@127.0.0.1/lab", false, "no password in the URL"},
        {"mqtt://127.0.0.1/lab?p=hunter2", false, "no password in the URL"},
        {"mqtt://127.0.0.1/lab?u=reader&password=hunter2", false, "no password in the URL"},
        {"mqtt://127.0.0.1/lab?token=hunter2", false, "no password in the URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        pub_target_config_t config;
        config.url = c.url;
        std::string error;
        auto target = pub_make_target(config, error);
        EXPECT_EQ(target != nullptr, c.ok) << error;
        if (target)
            EXPECT_EQ(target->name(), c.name_or_error);
        else
            EXPECT_NE(error.find(c.name_or_error), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos);
    }
    // watch reads its URL with the same parser: another scheme with a password in it is
    // refused without repeating the password.
    for (const char* url : {"http://u:hunter2@127.0.0.1/lab", "tcp://u:hunter2@127.0.0.1:1883"}) {
        SCOPED_TRACE(url);
        pub_mqtt_url_t parsed;
        std::string error;
        EXPECT_FALSE(pub_parse_mqtt_url(url, parsed, error));
        EXPECT_NE(error.find("u:***@127.0.0.1"), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // What a caller that words its own errors learns, and an IPv6 host as a resolver takes it.
    struct fault_case_t {
        const char* url;
        pub_mqtt_url_fault_t fault;
        const char* host;
    } faults[] = {
        {"mqtt://[::1]:1884/lab", pub_mqtt_url_fault_t::none, "::1"},
        {"mqtts://reader@[fe80::1]/lab", pub_mqtt_url_fault_t::none, "fe80::1"},
        {"http://u:hunter2@127.0.0.1/lab", pub_mqtt_url_fault_t::scheme, ""},
        {"mqtt://u:hunter2@127.0.0.1/lab", pub_mqtt_url_fault_t::password, ""},
        {"mqtt://[]/lab", pub_mqtt_url_fault_t::form, ""},
        {"mqtt://127.0.0.1:+1884/lab", pub_mqtt_url_fault_t::form, ""},
    };
    for (const auto& c : faults) {
        SCOPED_TRACE(c.url);
        pub_mqtt_url_t url;
        std::string error;
        pub_mqtt_url_fault_t fault = pub_mqtt_url_fault_t::form;
        EXPECT_EQ(pub_parse_mqtt_url(c.url, url, error, &fault), c.fault == pub_mqtt_url_fault_t::none) << error;
        EXPECT_EQ(fault, c.fault);
        if (c.fault == pub_mqtt_url_fault_t::none) {
            EXPECT_EQ(url.host, c.host);
        }
    }
    pub_mqtt_url_t v6;
    std::string error;
    ASSERT_TRUE(pub_parse_mqtt_url("mqtt://[::1]:1884/lab", v6, error));
    EXPECT_EQ(v6.name, "mqtt://[::1]:1884/lab");  // the name keeps the brackets
    EXPECT_EQ(v6.port, 1884);
    EXPECT_EQ(pub_mqtt_target_t::topic_of("lab", "velkaro_reading,station=a\\ b,model=M\\,1,serial=x\\=y value=1 5\n"),
              "lab/a b/M,1/x=y/readings");
    EXPECT_EQ(pub_mqtt_target_t::topic_of("lab", "velkaro_reading value=1 5\n"), "lab/_/_/_/readings");
    EXPECT_EQ(pub_mqtt_target_t::topic_of("lab", "velkaro_scan,station=s,model=VXB-1,serial=B7,channel=3 value=1 5\n"),
              "lab/s/VXB-1/B7/scan");
    // Only the measurement name decides: a scan-like tag value or a longer name does not.
    EXPECT_EQ(pub_mqtt_target_t::topic_of("lab", "velkaro_scanner,station=s,model=m,serial=n value=1 5\n"),
              "lab/s/m/n/readings");
    EXPECT_EQ(pub_mqtt_target_t::topic_of("lab", "velkaro_reading,station=velkaro_scan,model=m,serial=n value=1 5\n"),
              "lab/velkaro_scan/m/n/readings");
}

}  // namespace

namespace {

// Every status message under lab/+/+/+/status, in arrival order (a clean session: the
// retained ones come first).
class status_reader_t {
public:
    explicit status_reader_t(const std::string& address) {
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<status_reader_t*>(self);
            pub_status_t status;
            const bool ok = pub_status_parse(
                std::string_view(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)), status);
            std::lock_guard<std::mutex> lock(s->m_mutex);
            s->m_got.push_back({m->topic, ok ? status.state : "?", status, m->retain});
        });
        m_ok = mosquitto_connect(m_mosq, address.c_str(), broker_port, 30) == MOSQ_ERR_SUCCESS &&
               mosquitto_subscribe(m_mosq, nullptr, "lab/+/+/+/status", 1) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
    }
    ~status_reader_t() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }
    struct message_t {
        std::string topic;
        std::string state;
        pub_status_t status;
        bool retained;
    };
    bool ok() const { return m_ok; }
    std::vector<message_t> of(const std::string& topic) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<message_t> out;
        for (const auto& m : m_got)
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    // Waits (bounded) until the last message on `topic` satisfies `pred`.
    template <typename P>
    bool wait_for(const std::string& topic, P pred, int ms = 5000) {
        for (int i = 0; i < ms / 20; ++i) {
            const auto got = of(topic);
            if (!got.empty() && pred(got.back())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    mosquitto* m_mosq = nullptr;
    bool m_ok = false;
    std::mutex m_mutex;
    std::vector<message_t> m_got;
};

pub_status_t status_of(const char* state, const char* function, uint64_t logged) {
    pub_status_t s;
    s.state = state;
    s.function = function;
    s.range = "20V";
    s.rate = "10";
    s.readings_logged = logged;
    s.program_version = "V9.9";
    return s;
}

}  // namespace

// Each instrument of one publisher has its own retained status topic: a change of state
// goes out at once, a burst of counter changes as a few messages ending with the last
// figures, and a removed instrument or a stopped publisher leaves "offline" retained.
TEST(pub_mqtt, retained_status_per_instrument_and_offline_at_a_clean_end) {
    if (!velkaro_test::program_available("mosquitto")) GTEST_SKIP() << "mosquitto not installed";
    broker_t broker;
    ASSERT_TRUE(broker.start());
    velkaro_test::temp_dir_t spool;
    pub_options_t o;
    o.spool_root = spool.path();
    pub_publisher_t publisher(o);
    pub_target_config_t c;
    c.url = "mqtt://" + broker.address() + ":" + std::to_string(broker_port) + "/lab";
    std::string error;
    auto target = pub_make_target(c, error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(publisher.add_target(std::move(target), error)) << error;
    publisher.start();
    status_reader_t reader(broker.address());
    ASSERT_TRUE(reader.ok());

    const pub_instrument_key_t a{"bench 1", "VXA-2", "SN/1#"}, b{"bench 1", "VXB-1", "B7"};
    const std::string topic_a = "lab/bench 1/VXA-2/SN_1_/status", topic_b = "lab/bench 1/VXB-1/B7/status";
    publisher.set_status(a, status_of("idle", "VOLT", 0));
    publisher.set_status(b, status_of("idle", "RES", 0));
    ASSERT_TRUE(reader.wait_for(topic_a, [](const auto& m) { return m.state == "idle"; }));
    ASSERT_TRUE(reader.wait_for(topic_b, [](const auto& m) { return m.state == "idle"; }));
    EXPECT_EQ(reader.of(topic_b).back().status.function, "RES");

    publisher.set_status(a, status_of("measuring", "VOLT", 0));
    ASSERT_TRUE(reader.wait_for(topic_a, [](const auto& m) { return m.state == "measuring"; }));
    // A burst of 50 counter changes: a message or two, the last with the final count.
    for (uint64_t n = 1; n <= 50; ++n) publisher.set_status(a, status_of("measuring", "VOLT", n * 5));
    ASSERT_TRUE(reader.wait_for(topic_a, [](const auto& m) { return m.status.readings_logged == 250; }));
    std::size_t counting = 0;
    for (const auto& m : reader.of(topic_a)) counting += m.state == "measuring" && m.status.readings_logged > 0;
    EXPECT_LE(counting, 5u) << "counter changes are held to about one message a second";
    EXPECT_EQ(reader.of(topic_a).back().status.range, "20V");
    EXPECT_EQ(reader.of(topic_a).back().status.program_version, "V9.9");

    // Serials "A/B" and "A_B" share a status topic but not a client id: neither
    // connection knocks the other off the broker.
    const pub_instrument_key_t c1{"bench 1", "VXA-2", "A/B"}, c2{"bench 1", "VXA-2", "A_B"};
    const std::string topic_c = "lab/bench 1/VXA-2/A_B/status";
    publisher.set_status(c1, status_of("idle", "VOLT", 0));
    publisher.set_status(c2, status_of("idle", "CURR", 0));
    auto both_told = [&] {
        bool volt = false, curr = false;
        for (const auto& m : reader.of(topic_c)) {
            volt = volt || m.status.function == "VOLT";
            curr = curr || m.status.function == "CURR";
        }
        return volt && curr;
    };
    for (int i = 0; i < 250 && !both_told(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(both_told());

    publisher.remove_instrument(a);
    ASSERT_TRUE(reader.wait_for(topic_a, [](const auto& m) { return m.state == "offline"; }));
    EXPECT_EQ(reader.of(topic_a).back().status.readings_logged, 250u) << "the last figures go with it";
    // Three instruments leave at once, each with its "offline".
    publisher.stop();
    ASSERT_TRUE(reader.wait_for(topic_b, [](const auto& m) { return m.state == "offline"; }));
    ASSERT_TRUE(reader.wait_for(topic_c, [](const auto& m) { return m.state == "offline"; }));
    std::size_t offline_c = 0;
    for (const auto& m : reader.of(topic_c)) offline_c += m.state == "offline";
    EXPECT_EQ(offline_c, 2u) << "one goodbye from each of the two";
    EXPECT_EQ(broker.log().find("already connected"), std::string::npos) << broker.log();

    // Both stay retained for whoever comes later.
    status_reader_t later(broker.address());
    ASSERT_TRUE(later.ok());
    for (const std::string& t : {topic_a, topic_b, topic_c}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(later.wait_for(t, [](const auto& m) { return m.state == "offline"; }));
        EXPECT_TRUE(later.of(t).back().retained);
        EXPECT_EQ(later.of(t).size(), 1u);
    }
}

// While the broker is away, status changes are not queued: after the outage the broker
// gets the latest status once, none of the stale ones in between.
TEST(pub_mqtt, status_changes_during_an_outage_are_not_queued) {
    if (!velkaro_test::program_available("mosquitto")) GTEST_SKIP() << "mosquitto not installed";
    broker_t broker;
    ASSERT_TRUE(broker.start());
    velkaro_test::temp_dir_t spool;
    pub_options_t o;
    o.spool_root = spool.path();
    pub_publisher_t publisher(o);
    pub_target_config_t c;
    c.url = "mqtt://" + broker.address() + ":" + std::to_string(broker_port) + "/lab";
    std::string error;
    auto target = pub_make_target(c, error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(publisher.add_target(std::move(target), error)) << error;
    publisher.start();
    const pub_instrument_key_t a{"s", "VXA-2", "7"};
    const std::string topic = "lab/s/VXA-2/7/status";
    {
        status_reader_t reader(broker.address());
        ASSERT_TRUE(reader.ok());
        publisher.set_status(a, status_of("idle", "VOLT", 0));
        ASSERT_TRUE(reader.wait_for(topic, [](const auto& m) { return m.state == "idle"; }));
    }
    broker.stop();
    // Each a change of kind, published at once by the status thread, were it connected.
    constexpr int changes = 20;
    for (int i = 1; i <= changes; ++i) {
        publisher.set_status(a, status_of(i % 2 ? "measuring" : "lost", ("F" + std::to_string(i)).c_str(), 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(broker.start());
    status_reader_t reader(broker.address());
    ASSERT_TRUE(reader.ok());
    const std::string last = "F" + std::to_string(changes);
    ASSERT_TRUE(reader.wait_for(topic, [&](const auto& m) { return m.status.function == last; }, 40000));
    // Before the latest: at most what the broker kept (the status before the outage, or the
    // last will it published when the connection broke).
    for (const auto& m : reader.of(topic)) {
        SCOPED_TRACE(m.state + " " + m.status.function);
        EXPECT_TRUE(m.status.function == last || m.status.function == "VOLT" ||
                    (m.state == "offline" && m.status.function.empty()))
            << "a stale status of the outage";
    }
    publisher.stop();
}

// A broker of MQTT 3.1.1 only (a gate in front of mosquitto answers an MQTT 5 CONNECT as
// such a broker does): the same lines are delivered over 3.1.1 at once, and the user is
// told once that refusals can no longer be reported.
TEST(pub_mqtt, a_broker_without_mqtt5_gets_3_1_1_and_the_user_is_told) {
    if (!velkaro_test::program_available("mosquitto")) GTEST_SKIP() << "mosquitto not installed";
    broker_t broker;
    ASSERT_TRUE(broker.start());
    velkaro_test::gate_proxy_t gate(broker.address(), broker_port, broker_port);
    ASSERT_TRUE(gate.ok());
    gate.set_refuse_mqtt5(true);
    subscriber_t reader(broker.address(), "lab/#");
    ASSERT_TRUE(reader.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // subscribed

    velkaro_test::temp_dir_t spool;
    pub_options_t o;
    o.spool_root = spool.path();
    pub_publisher_t publisher(o);
    std::mutex mutex;
    std::vector<pub_event_t> events;
    publisher.set_event_callback([&](const pub_event_t& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    });
    pub_target_config_t c;
    c.url = "mqtt://" + gate.address() + ":" + std::to_string(broker_port) + "/lab";
    std::string error;
    auto target = pub_make_target(c, error);
    ASSERT_TRUE(target) << error;
    auto* mqtt = static_cast<pub_mqtt_target_t*>(target.get());
    ASSERT_TRUE(publisher.add_target(std::move(target), error)) << error;
    publisher.start();
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        const std::string line =
            "velkaro_reading,station=s,model=VXA-2,serial=1 value=" + std::to_string(i) + " " + std::to_string(5 + i) + "\n";
        expected += line;
        auto batch = std::make_shared<pub_batch_t>();
        batch->lines = line;
        batch->readings = 1;
        publisher.submit(batch);
        ASSERT_TRUE(publisher.wait_drained(std::chrono::seconds(20)));
    }
    EXPECT_EQ(mqtt->protocol_version(), 4);
    EXPECT_EQ(gate.mqtt5_refused(), 1);
    std::string got;
    for (int i = 0; i < 200 && got != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        got = reader.payloads()["lab/s/VXA-2/1/readings"];
    }
    EXPECT_EQ(got, expected);
    publisher.stop();
    std::lock_guard<std::mutex> lock(mutex);
    int notices = 0, gone = 0;
    for (const auto& e : events) {
        if (e.kind == pub_event_t::notice) {
            ++notices;
            EXPECT_NE(e.reason.find("MQTT 3.1.1"), std::string::npos) << e.reason;
            EXPECT_NE(e.reason.find("cannot be reported"), std::string::npos) << e.reason;
        }
        gone += e.kind == pub_event_t::gone;
    }
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(gone, 0) << "the fallback is no outage";
}

// The watch table takes the state from the status topic once there is one, keeps it
// against the kind of later readings messages, and marks "offline" benches.
// The watch table as printed: what a hostile publisher put into the unit and the state
// reaches the output without its escape sequences (a broker refuses control characters in
// topics; other brokers may not: the unit test above covers those levels).
TEST(pub_mqtt, watch_table_prints_no_escape_sequence_of_the_broker) {
    if (!velkaro_test::program_available("mosquitto")) GTEST_SKIP() << "mosquitto not installed";
    broker_t broker;
    ASSERT_TRUE(broker.start());
    {
        // Retained: the watch gets them when it subscribes, whenever that is.
        mosquitto* m = mosquitto_new(nullptr, true, nullptr);
        ASSERT_EQ(mosquitto_connect(m, broker.address().c_str(), broker_port, 30), MOSQ_ERR_SUCCESS);
        const std::string readings = "x,unit=V\x1b]0;owned\x07\r value=1.5 1\n";
        const std::string status = "{\"state\":\"idle\\u001b[2J\"}";
        int mid = 0;
        EXPECT_EQ(mosquitto_publish(m, &mid, "lab/red/m/n/readings", static_cast<int>(readings.size()),
                                    readings.data(), 1, true), MOSQ_ERR_SUCCESS);
        EXPECT_EQ(mosquitto_publish(m, &mid, "lab/red/m/n/status", static_cast<int>(status.size()),
                                    status.data(), 1, true), MOSQ_ERR_SUCCESS);
        for (int i = 0; i < 20; ++i) mosquitto_loop(m, 50, 1);
        mosquitto_disconnect(m);
        mosquitto_destroy(m);
    }
    const auto watched = velkaro_test::run_process(
        VELKARO_CLI_PATH, {"watch", "mqtt://" + broker.address() + ":" + std::to_string(broker_port) + "/lab", "--time", "2"});
    ASSERT_EQ(watched.exit_code, 0) << watched.err;
    EXPECT_NE(watched.out.find("red"), std::string::npos) << watched.out;
    EXPECT_NE(watched.out.find("idle?[2J"), std::string::npos) << watched.out;
    EXPECT_NE(watched.out.find("1.5 V?]0;owned??"), std::string::npos) << watched.out;
    EXPECT_EQ(watched.out.find('\x1b'), std::string::npos) << watched.out;
    EXPECT_EQ(watched.out.find('\r'), std::string::npos) << watched.out;
}

TEST(pub_mqtt, watch_table_state_from_the_status_topic) {
    pub_watch_table_t table("lab");
    const std::string status = "lab/s/VXA-2/7/status", readings = "lab/s/VXA-2/7/readings";
    const pub_watch_row_t* row = table.update(readings, "velkaro_reading,unit=VDC value=1 1\n", 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->state, "measuring") << "no status yet: from the kind of message";
    EXPECT_FALSE(row->has_status);
    struct step_t {
        std::string payload;
        const char* state;
        bool offline;
    } steps[] = {
        {pub_status_json(status_of("idle", "VOLT", 12)), "idle", false},
        {pub_status_json(status_of("lost", "VOLT", 12)), "lost", false},
        {pub_status_will_json("V1"), "offline", true},
        {"{\"state\":", "offline", true},  // broken: changes nothing
        {"[\"state\",\"idle\"]", "offline", true},
        {std::string(pub_status_max_bytes + 1, ' '), "offline", true},
        {pub_status_json(status_of("scanning", "RES", 3)), "scanning", false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.payload.substr(0, 60));
        row = table.update(status, s.payload, 2);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->state, s.state);
        EXPECT_EQ(row->offline, s.offline);
        // A readings message does not override the bench's own word.
        row = table.update(readings, "velkaro_reading,unit=VDC value=2 2\n", 3);
        EXPECT_EQ(row->state, s.state);
    }
    EXPECT_EQ(row->status.function, "RES");
    EXPECT_EQ(row->status.readings_logged, 3u);
    EXPECT_EQ(table.update(status, "", 4), nullptr) << "a cleared status removes the row";
    EXPECT_TRUE(table.rows().empty());
}

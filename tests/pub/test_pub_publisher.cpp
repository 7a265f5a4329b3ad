// The publisher against real databases (influxd, victoria-metrics) started by the test
// on loopback: every reading once, through outages, refusals, a full spool, a slow
// server and a crash of the publishing process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "pub/pub_line_protocol.h"
#include "pub/pub_publisher.h"
#include "support/gate_proxy.h"
#include "support/temp_dir.h"
#include "support/tsdb_server.h"

using velkaro_test::tsdb_server_t;

namespace {

constexpr int readings_per_batch = 20;
const char* const test_db = "velkaro";

// A hostile identification: commas, blanks, '=', quotes, backslashes.
const pub_series_tags_t hostile_tags{"bench, 1", "VXA-2 \"x\"", "SN=12,3 \\", "VO\\LT", "Ω", 0, ""};
// As the database keeps it: a backslash that ends a value becomes '/'.
const pub_series_tags_t hostile_tags_stored{"bench, 1", "VXA-2 \"x\"", "SN=12,3 /", "VO\\LT", "Ω", 0, ""};

struct event_log_t {
    std::mutex mutex;
    std::vector<pub_event_t> events;
    void add(const pub_event_t& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<pub_event_t::kind_t> kinds() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<pub_event_t::kind_t> out;
        for (const auto& e : events) out.push_back(e.kind);
        return out;
    }
    uint64_t count_of(pub_event_t::kind_t kind) {
        std::lock_guard<std::mutex> lock(mutex);
        uint64_t n = 0;
        for (const auto& e : events)
            if (e.kind == kind) n += e.count;
        return n;
    }
    bool has(pub_event_t::kind_t kind) {
        auto k = kinds();
        return std::find(k.begin(), k.end(), kind) != k.end();
    }
};

// Batches of readings that share their block time, values numbered from 0.
class reading_source_t {
public:
    explicit reading_source_t(pub_series_tags_t tags = hostile_tags)
        : m_series(pub_measurement_reading, tags),
          // A minute ago, so that every batch's time (200 ms apart) is in the past: a
          // database reads back only up to now.
          m_block_us(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() -
                     60000000) {}
    std::shared_ptr<const pub_batch_t> next() {
        auto b = std::make_shared<pub_batch_t>();
        int64_t stamps[readings_per_batch];
        m_series.stamp_block(m_block_us, readings_per_batch, stamps);
        for (int i = 0; i < readings_per_batch; ++i) {
            m_series.append_reading_at(0.001 * static_cast<double>(m_next++), stamps[i], b->lines);
            b->readings++;
        }
        m_block_us += 200000;  // a tick's readings share one block time
        return b;
    }
    int produced() const { return m_next; }

private:
    pub_series_t m_series;
    int64_t m_block_us;
    int m_next = 0;
};

template <typename F>
bool wait_for(F condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Every reading 0..count-1 once, with the tags exactly as given and distinct times.
void expect_exactly(tsdb_server_t& server, int count, const pub_series_tags_t& tags = hostile_tags_stored) {
    std::vector<velkaro_test::tsdb_point_t> points;
    // VictoriaMetrics makes new points searchable within a second or so.
    wait_for([&] {
        points = server.points(pub_measurement_reading, test_db);
        return static_cast<int>(points.size()) >= count;
    }, std::chrono::seconds(5));
    ASSERT_EQ(static_cast<int>(points.size()), count);
    std::set<int64_t> times;
    std::set<long> values;
    for (const auto& p : points) {
        times.insert(p.time);
        values.insert(std::lround(p.value * 1000));
        EXPECT_EQ(p.tags.at("station"), tags.station);
        EXPECT_EQ(p.tags.at("model"), tags.model);
        EXPECT_EQ(p.tags.at("serial"), tags.serial);
        EXPECT_EQ(p.tags.at("function"), tags.function);
        EXPECT_EQ(p.tags.at("unit"), tags.unit);
    }
    EXPECT_EQ(static_cast<int>(times.size()), count) << "two readings share a time";
    ASSERT_EQ(static_cast<int>(values.size()), count);
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), count - 1);
}

struct target_kind_t {
    const char* name;
    tsdb_server_t::kind_t server;
    bool v2;
};

const target_kind_t target_kinds[] = {
    {"influxdb_v1", tsdb_server_t::influxdb, false},
    {"victoria_metrics_v1", tsdb_server_t::victoria_metrics, false},
    {"victoria_metrics_v2", tsdb_server_t::victoria_metrics, true},
};

class pub_publisher_servers : public ::testing::TestWithParam<target_kind_t> {
protected:
    void SetUp() override {
        if (!tsdb_server_t::available(GetParam().server)) GTEST_SKIP() << "server not installed";
        m_server = std::make_unique<tsdb_server_t>(GetParam().server);
        ASSERT_TRUE(m_server->ok());
        ASSERT_TRUE(m_server->create_database(test_db));
    }
    std::string url() const {
        return GetParam().v2 ? m_server->v2_write_url("lab", test_db) + "&db=" + test_db : m_server->write_url(test_db);
    }
    std::unique_ptr<pub_publisher_t> make_publisher(uint64_t cap = 1ull << 30, const std::string& target_url = {},
                                                    const std::string& spool_root = {}) {
        pub_options_t o;
        o.spool_root = spool_root.empty() ? m_spool.path() : spool_root;
        o.spool_cap_bytes = cap;
        o.min_backoff_s = 0.05;
        o.max_backoff_s = 0.2;
        auto p = std::make_unique<pub_publisher_t>(o);
        pub_target_config_t c;
        c.url = target_url.empty() ? url() : target_url;
        c.token = "test-token";
        std::string error;
        auto target = pub_make_target(c, error);
        EXPECT_TRUE(target) << error;
        EXPECT_TRUE(p->add_target(std::move(target), error)) << error;
        p->set_event_callback([this](const pub_event_t& e) { m_events.add(e); });
        return p;
    }
    std::unique_ptr<tsdb_server_t> m_server;
    velkaro_test::temp_dir_t m_spool;
    event_log_t m_events;
};

TEST_P(pub_publisher_servers, every_reading_once_even_when_a_batch_is_sent_twice) {
    auto publisher = make_publisher();
    publisher->start();
    reading_source_t source;
    std::vector<std::shared_ptr<const pub_batch_t>> sent;
    for (int i = 0; i < 25; ++i) {
        sent.push_back(source.next());
        publisher->submit(sent.back());
    }
    ASSERT_TRUE(publisher->wait_drained(std::chrono::seconds(15)));
    // The same batches again, as a retry after a lost answer sends them.
    for (int i = 0; i < 5; ++i) publisher->submit(sent[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(publisher->wait_drained(std::chrono::seconds(15)));
    const auto status = publisher->status();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].published, 30u * readings_per_batch);
    EXPECT_EQ(status[0].state, pub_state_live);
    expect_exactly(*m_server, source.produced());
}

// The database is up or down in phases while batches keep coming.
struct outage_case_t {
    const char* name;
    std::vector<std::pair<bool, int>> phases;  // server up?, batches submitted in the phase
};

TEST_P(pub_publisher_servers, outages_lose_and_double_nothing) {
    const outage_case_t cases[] = {
        {"started after the run began", {{false, 10}, {true, 10}}},
        {"stopped and restarted mid-run", {{true, 10}, {false, 10}, {true, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_events.events.clear();
        // A fresh database per case.
        m_server = std::make_unique<tsdb_server_t>(GetParam().server);
        ASSERT_TRUE(m_server->ok());
        ASSERT_TRUE(m_server->create_database(test_db));
        velkaro_test::temp_dir_t spool;
        auto publisher = make_publisher(1ull << 30, {}, spool.path());
        publisher->start();
        reading_source_t source;
        for (const auto& [up, batches] : c.phases) {
            if (up) {
                ASSERT_TRUE(m_server->start());
            } else {
                m_server->stop();
            }
            for (int i = 0; i < batches; ++i) publisher->submit(source.next());
            if (!up) {
                ASSERT_TRUE(wait_for([&] { return publisher->status()[0].state == pub_state_failing; }));
                EXPECT_EQ(publisher->status()[0].spooled, static_cast<uint64_t>(batches * readings_per_batch));
            } else {
                ASSERT_TRUE(publisher->wait_drained(std::chrono::seconds(20)));
            }
        }
        expect_exactly(*m_server, source.produced());
        const auto kinds = m_events.kinds();
        ASSERT_GE(kinds.size(), 3u);
        // Gone, back, then caught up with what was spooled meanwhile.
        auto gone = std::find(kinds.begin(), kinds.end(), pub_event_t::gone);
        auto back = std::find(kinds.begin(), kinds.end(), pub_event_t::back);
        auto caught = std::find(kinds.begin(), kinds.end(), pub_event_t::caught_up);
        EXPECT_TRUE(gone < back && back < caught);
        EXPECT_GE(m_events.count_of(pub_event_t::caught_up), 10u * readings_per_batch);
    }
}

TEST_P(pub_publisher_servers, a_hung_server_delays_no_submit_and_gets_everything_later) {
    velkaro_test::gate_proxy_t proxy(m_server->address(), m_server->port(), m_server->port());
    ASSERT_TRUE(proxy.ok());
    proxy.set_open(false);
    std::string target = url();
    target.replace(0, m_server->base_url().size(), proxy.base_url());
    auto publisher = make_publisher(1ull << 30, target);
    publisher->start();
    reading_source_t source;
    publisher->submit(source.next());
    // The server answered, but the answer hangs in the proxy: the sender waits on it.
    ASSERT_TRUE(wait_for([&] { return proxy.held_bytes() > 0; }));
    // Submitting goes on meanwhile, and everything is kept.
    for (int i = 0; i < 50; ++i) publisher->submit(source.next());
    EXPECT_EQ(publisher->status()[0].published, 0u);
    EXPECT_EQ(publisher->status()[0].spooled, 51u * readings_per_batch);
    proxy.set_open(true);
    ASSERT_TRUE(publisher->wait_drained(std::chrono::seconds(20)));
    expect_exactly(*m_server, source.produced());
}

INSTANTIATE_TEST_SUITE_P(targets, pub_publisher_servers, ::testing::ValuesIn(target_kinds),
                         [](const auto& info) { return std::string(info.param.name); });

class pub_publisher_influx : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tsdb_server_t::available(tsdb_server_t::influxdb)) GTEST_SKIP() << "influxd not installed";
        m_server = std::make_unique<tsdb_server_t>(tsdb_server_t::influxdb);
        ASSERT_TRUE(m_server->ok());
        ASSERT_TRUE(m_server->create_database(test_db));
    }
    pub_options_t options(uint64_t cap = 1ull << 30) {
        pub_options_t o;
        o.spool_root = m_spool.path();
        o.spool_cap_bytes = cap;
        o.min_backoff_s = 0.05;
        o.max_backoff_s = 0.2;
        return o;
    }
    void add(pub_publisher_t& p, const std::string& url) {
        pub_target_config_t c;
        c.url = url;
        std::string error;
        auto target = pub_make_target(c, error);
        ASSERT_TRUE(target) << error;
        ASSERT_TRUE(p.add_target(std::move(target), error)) << error;
        p.set_event_callback([this](const pub_event_t& e) { m_events.add(e); });
    }
    std::unique_ptr<tsdb_server_t> m_server;
    velkaro_test::temp_dir_t m_spool;
    event_log_t m_events;
};

TEST_F(pub_publisher_influx, a_refused_batch_is_told_once_per_batch_and_kept) {
    pub_publisher_t publisher(options());
    add(publisher, m_server->write_url("no_such_db"));
    publisher.start();
    reading_source_t source;
    auto batch = source.next();
    publisher.submit(batch);
    ASSERT_TRUE(publisher.wait_drained(std::chrono::seconds(10)));
    const auto s = publisher.status()[0];
    EXPECT_EQ(s.refused, static_cast<uint64_t>(readings_per_batch));
    EXPECT_EQ(s.published, 0u);
    EXPECT_NE(s.reason.find("database not found"), std::string::npos) << s.reason;
    ASSERT_EQ(m_events.kinds(), std::vector<pub_event_t::kind_t>{pub_event_t::refused});
    // The lines are kept for inspection, with the reason.
    const std::string rejected = s.spool_directory + "/rejected";
    std::ifstream lp(rejected + "/1.lp"), why(rejected + "/1.txt");
    std::string lines((std::istreambuf_iterator<char>(lp)), {}), reason;
    std::getline(why, reason);
    EXPECT_EQ(lines, batch->lines);
    EXPECT_NE(reason.find("404"), std::string::npos) << reason;
}

TEST_F(pub_publisher_influx, a_full_spool_counts_and_tells_what_was_not_published) {
    m_server->stop();
    pub_publisher_t publisher(options(16 * 1024));
    add(publisher, m_server->write_url(test_db));
    publisher.start();
    reading_source_t source;
    for (int i = 0; i < 60; ++i) publisher.submit(source.next());  // about 60 KiB of lines
    ASSERT_TRUE(wait_for([&] {
        const auto s = publisher.status()[0];
        return s.on_disk + s.not_published == 60u * readings_per_batch;
    }));
    const auto full = publisher.status()[0];
    ASSERT_GT(full.not_published, 0u);
    ASSERT_GT(full.on_disk, 0u);
    EXPECT_TRUE(m_events.has(pub_event_t::spool_full));
    ASSERT_TRUE(m_server->start());
    ASSERT_TRUE(publisher.wait_drained(std::chrono::seconds(20)));
    // Room again: the next batch is spooled, and the end of the shortage is told with its count.
    publisher.submit(source.next());
    ASSERT_TRUE(publisher.wait_drained(std::chrono::seconds(20)));
    EXPECT_EQ(m_events.count_of(pub_event_t::spool_space), full.not_published);
    const auto points = m_server->points(pub_measurement_reading, test_db);
    EXPECT_EQ(points.size(), 61u * readings_per_batch - full.not_published);
}

// The publishing process killed (SIGKILL) while it spools: a second process replays
// what was spooled, in order, once.
TEST_F(pub_publisher_influx, a_killed_publisher_is_replayed_by_the_next_one) {
    m_server->stop();  // nothing is delivered while the first process runs
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        pub_publisher_t publisher(options());
        pub_target_config_t c;
        c.url = m_server->write_url(test_db);
        std::string error;
        if (!publisher.add_target(pub_make_target(c, error), error)) ::_exit(3);
        publisher.start();
        reading_source_t source;
        for (int i = 0; i < 50; ++i) publisher.submit(source.next());
        for (int i = 0; i < 2000 && publisher.status()[0].on_disk < 50u * readings_per_batch; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const char ok = 'k';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(4);
        // Keeps measuring until killed.
        for (int i = 0; i < 100000; ++i) {
            publisher.submit(source.next());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::_exit(5);
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_TRUE(m_server->start());
    pub_publisher_t second(options());
    add(second, m_server->write_url(test_db));
    second.start();
    ASSERT_TRUE(second.wait_drained(std::chrono::seconds(30)));
    const auto points = m_server->points(pub_measurement_reading, test_db);
    // A prefix of the readings, each once, at least those spooled before the signal.
    ASSERT_GE(points.size(), 50u * readings_per_batch);
    std::set<long> values;
    for (const auto& p : points) values.insert(std::lround(p.value * 1000));
    EXPECT_EQ(values.size(), points.size());
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), static_cast<long>(points.size()) - 1);
    EXPECT_TRUE(m_events.has(pub_event_t::caught_up));
}

TEST(pub_make_target, takes_the_write_urls_and_refuses_credentials_and_other_kinds) {
    struct url_case_t {
        const char* url;
        bool ok;
        const char* name_or_error;
    } cases[] = {
        {"http://127.0.0.1:8086/write?db=lab", true, "http://127.0.0.1:8086/write?db=lab"},
        {"https://reader@127.0.0.1:8086/write?db=lab", true, "https://127.0.0.1:8086/write?db=lab"},
        {"http://127.0.0.1:8086/api/v2/write?org=o&bucket=b", true, "http://127.0.0.1:8086/api/v2/write?org=o&bucket=b"},
        {"http://u:hunter2@127.0.0.1:8086/write?db=lab", false, "no password in the URL"},
        {"http://127.0.0.1:8086/write", false, "names no database"},
        {"http://127.0.0.1:8086/api/v2/write?org=o", false, "names no bucket"},
        {"http://127.0.0.1:8086/query?db=lab", false, "not a write URL"},
        {"ftp://127.0.0.1/write?db=lab", false, "unknown kind of target"},
        {"not a url", false, "not a URL"},
        // A password mistyped into a URL that is refused for another reason is not repeated either.
        {"ftp://u:hunter2@127.0.0.1/write?db=lab", false, "\"ftp://u:***@127.0.0.1/write?db=lab\": unknown kind"},
        {"http://u:hunter2@127.0.0.1 8086/write?db=lab", false, "not a URL"},
        // A password with "/", "?" or "#" in it (base64) ends the authority early.
        {"http://u:hunter2/x?y#z@127.0.0.1:8086/write?db=lab", false, "\"http://u:***@127.0.0.1:8086/write?db=lab\""},
        {"http://u:8086/hunter2@127.0.0.1:8086/write?db=lab", false,
         "\"http://u:***@127.0.0.1:8086/write?db=lab\": not a write URL"},
        // InfluxDB 1.x takes the login in the query too: the name would carry it.
        {"http://127.0.0.1:8086/write?db=lab&u=reader&p=hunter2", false, "no password in the URL"},
        {"http://127.0.0.1:8086/write?password=hunter2&db=lab", false, "no password in the URL"},
        {"http://127.0.0.1:8086/api/v2/write?org=o&bucket=b&token=hunter2", false, "no password in the URL"},
        {"http://127.0.0.1:8086/write?db=lab&u=reader", true, "http://127.0.0.1:8086/write?db=lab&u=reader"},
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
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << "the password must not be echoed";
        if (target) EXPECT_EQ(target->name().find("hunter2"), std::string::npos);
    }
    struct mask_case_t {
        const char* url;
        const char* shown;
    } masks[] = {
        {"mqtt://u:pa/ss@host/x", "mqtt://u:***@host/x"},
        {"mqtt://u:a#b?c@d@host/x", "mqtt://u:***@host/x"},
        {"http://h:8086/write?db=a&p=hunter2&u=x#f", "http://h:8086/write?db=a&p=***&u=x#f"},
        {"http://h/write?password=hunter2&token=t2", "http://h/write?password=***&token=***"},
        {"http://reader@h:8086/write?db=a", "http://reader@h:8086/write?db=a"},
        {"http://h/write?db=p&pp=1", "http://h/write?db=p&pp=1"},
        {"no scheme ?p=hunter2", "no scheme ?p=***"},
    };
    for (const auto& m : masks) EXPECT_EQ(pub_url_for_message(m.url), m.shown);
}

}  // namespace

// https: the server's certificate is always checked. Signed by the CA given as the
// target's CA file, every reading arrives; by a CA the target was not given (or none but
// the system's), nothing does: the target fails with a certificate reason and keeps
// every reading spooled, refusing none.
TEST(pub_publisher_tls, the_server_certificate_is_verified_against_the_given_ca) {
    if (!tsdb_server_t::available(tsdb_server_t::victoria_metrics)) GTEST_SKIP() << "server not installed";
    velkaro_test::temp_dir_t pki;
    std::string ca_cert, ca_key, other_cert, other_key;
    ASSERT_TRUE(velkaro_test::make_test_ca(pki.path(), "velkaro-test-ca", ca_cert, ca_key));
    ASSERT_TRUE(velkaro_test::make_test_ca(pki.path(), "stranger-ca", other_cert, other_key));
    tsdb_server_t server(tsdb_server_t::victoria_metrics, {ca_cert, ca_key});
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);

    struct case_t {
        const char* name;
        std::string ca_file;
        bool delivered;
    };
    const case_t cases[] = {{"another CA", other_cert, false}, {"the system's CAs", "", false}, {"its CA", ca_cert, true}};
    int delivered = 0;
    reading_source_t source;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        velkaro_test::temp_dir_t spool;
        pub_options_t o;
        o.spool_root = spool.path();
        o.min_backoff_s = 0.05;
        o.max_backoff_s = 0.2;
        pub_publisher_t publisher(o);
        pub_target_config_t config;
        config.url = server.write_url(test_db);
        config.ca_file = c.ca_file;
        std::string error;
        auto target = pub_make_target(config, error);
        ASSERT_TRUE(target) << error;
        ASSERT_TRUE(publisher.add_target(std::move(target), error)) << error;
        publisher.start();
        for (int i = 0; i < 3; ++i) publisher.submit(source.next());
        if (c.delivered) {
            ASSERT_TRUE(publisher.wait_drained(std::chrono::seconds(20)));
            delivered += 3 * readings_per_batch;
            const auto s = publisher.status()[0];
            EXPECT_EQ(s.published, static_cast<uint64_t>(3 * readings_per_batch));
            continue;
        }
        pub_target_status_t s;
        ASSERT_TRUE(wait_for([&] {
            s = publisher.status()[0];
            return s.state == pub_state_failing && s.spooled == 3u * readings_per_batch;
        })) << s.reason;
        EXPECT_NE(s.reason.find("certificate"), std::string::npos) << s.reason;
        EXPECT_EQ(s.published, 0u);
        EXPECT_EQ(s.refused, 0u);
    }
    // Only the readings sent under the right CA reached the database; the refused sends
    // left nothing behind.
    std::vector<velkaro_test::tsdb_point_t> points;
    wait_for([&] {
        points = server.points(pub_measurement_reading, test_db);
        return static_cast<int>(points.size()) >= delivered;
    }, std::chrono::seconds(5));
    EXPECT_EQ(static_cast<int>(points.size()), delivered);
}

// The Lab window against a real mosquitto on loopback, with benches publishing through the
// program's own MQTT target (line-protocol payloads on PREFIX/STATION/MODEL/SERIAL/readings):
// the rows show each bench's last reading with its unit, sort by a column (numbers as
// numbers), dim a silent bench and one whose status says offline, tell a refused login in
// one line without the password, and closing the window unsubscribes and disconnects.
#include <mosquitto.h>

#include <QColor>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QTableView>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "pub/pub_line_protocol.h"
#include "pub/pub_target.h"
#include "support/gate_proxy.h"
#include "support/mqtt_broker.h"
#include "support/temp_dir.h"
#include "ui/ui_application.h"
#include "ui/ui_lab_window.h"
#include "ui/ui_menu_bar.h"
#include "ui/ui_publish.h"
#include "ui_test_support.h"

using velkaro_test::mqtt_broker_t;

namespace {

// The program's MQTT target, as one host publishes the lines of all its benches (one
// target per broker URL: a host's target keeps one persistent session there).
class lab_host_t {
public:
    explicit lab_host_t(const std::string& url) {
        pub_target_config_t config;
        config.url = url;
        config.timeout_s = 5;
        m_target = pub_make_target(config, m_error);
    }
    // One delivery of these lines; true once the broker acknowledged every message.
    bool send(const std::string& lines) {
        return m_target && m_target->send(lines).kind == pub_send_result_t::sent;
    }
    const std::string& error() const { return m_error; }

private:
    std::unique_ptr<pub_target_t> m_target;
    std::string m_error;
};

// One bench: its series of readings, as line-protocol lines.
class bench_t {
public:
    bench_t(lab_host_t& host, const std::string& station, const std::string& model, const std::string& serial,
            const std::string& unit)
        : m_host(host), m_series(pub_measurement_reading, pub_series_tags_t{station, model, serial, "VOLT", unit, 0, ""}) {}
    bool send(std::initializer_list<double> values) {
        std::string lines;
        for (double v : values) m_series.append_reading(v, m_now_us += 1000, lines);
        return m_host.send(lines);
    }

private:
    lab_host_t& m_host;
    pub_series_t m_series;
    int64_t m_now_us = 1765400000000000;
};

// A plain retained publish (the status topic), acknowledged before it returns.
bool publish_retained(const mqtt_broker_t& broker, const std::string& topic, const std::string& payload) {
    bool acked = false;
    mosquitto* mosq = mosquitto_new(nullptr, true, &acked);
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* self, int) { *static_cast<bool*>(self) = true; });
    bool ok = mosquitto_connect(mosq, broker.address().c_str(), broker.port(), 10) == MOSQ_ERR_SUCCESS;
    int mid = 0;
    ok = ok && mosquitto_publish(mosq, &mid, topic.c_str(), int(payload.size()), payload.data(), 1, true) ==
                   MOSQ_ERR_SUCCESS;
    for (int i = 0; ok && !acked && i < 100; ++i) mosquitto_loop(mosq, 50, 1);  // PUBACK
    ok = ok && acked;
    mosquitto_disconnect(mosq);
    mosquitto_destroy(mosq);
    return ok;
}

QStringList column(const QAbstractItemModel* model, int c) {
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, c).data().toString();
    return out;
}

int row_of(const QAbstractItemModel* model, const QString& serial) {
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, ui_lab_model_t::col_serial).data().toString() == serial) return r;
    return -1;
}

void use_targets(const QStringList& targets, const QString& mqtt_password = QString()) {
    ui_publish_settings_t settings;
    settings.targets = targets;
    settings.save();
    QString error;
    ui_publish_secrets_t secrets;
    secrets.mqtt_password = mqtt_password;
    QVERIFY2(secrets.save(error), qPrintable(error));
}

// With VELKARO_SCREENSHOT_DIR set, the window as drawn, for the documentation.
void save_screenshot(QWidget* window, const QString& name) {
    const QString dir = qEnvironmentVariable("VELKARO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QVERIFY(window->grab().save(dir + "/" + name + qEnvironmentVariable("VELKARO_SCREENSHOT_SUFFIX") + ".png"));
}

QString status_of(const ui_lab_window_t& window) { return window.findChild<QLabel*>("lab_status")->text(); }

}  // namespace

class test_lab_window_t : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void broker_urls_data();
    void broker_urls();
    void two_benches_show_their_readings_and_sort();
    void a_silent_bench_and_an_offline_one_are_dimmed();
    void a_failed_connection_is_told_in_one_line_without_the_secret();
    void a_broker_without_mqtt5_is_watched_over_3_1_1();
    void closing_unsubscribes_and_disconnects();
    void the_instrument_menu_opens_one_lab_window();

private:
    velkaro_test::temp_dir_t m_config;
    velkaro_test::temp_dir_t m_state;
};

void test_lab_window_t::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_config.path()));
    ::setenv("XDG_STATE_HOME", m_state.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
    if (!mqtt_broker_t::available()) QSKIP("mosquitto not installed");
    QVERIFY(ui_application_t::install_style_and_font());  // drawn as the program draws it
}

void test_lab_window_t::broker_urls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("parsed");  // tls|host|port|user|prefix, or "error: WORDS"
    QTest::newRow("plain") << "mqtt://broker.lab/lab" << "0|broker.lab|1883||lab";
    QTest::newRow("tls, user, deep prefix") << "mqtts://bench@10.0.0.5/site/hall 2/" << "1|10.0.0.5|8883|bench|site/hall 2";
    QTest::newRow("port") << " mqtt://127.0.0.1:1884/lab " << "0|127.0.0.1|1884||lab";
    QTest::newRow("no prefix") << "mqtt://broker.lab:1883" << "error: a host and a topic prefix";
    QTest::newRow("wildcard") << "mqtt://broker.lab/lab/+" << "error: no wildcards";
    QTest::newRow("database") << "http://db.lab:8086/write?db=lab" << "error: Not an MQTT broker URL";
    QTest::newRow("password") << "mqtt://bench:s3cret-x@broker.lab/lab" << "error: does not belong in the URL";
    // Read as the publishing targets read it: brackets around an IPv6 host, the scheme in
    // small letters, a port in plain digits.
    QTest::newRow("IPv6") << "mqtt://bench@[::1]:1884/lab" << "0|::1|1884|bench|lab";
    QTest::newRow("scheme in capitals") << "MQTT://broker.lab/lab" << "error: Not an MQTT broker URL";
    QTest::newRow("signed port") << "mqtt://broker.lab:+1884/lab" << "error: a host and a topic prefix";
    QTest::newRow("other scheme with a password") << "http://bench:s3cret-x@db.lab/lab" << "error: Not an MQTT broker URL";
}

void test_lab_window_t::broker_urls() {
    QFETCH(QString, url);
    QFETCH(QString, parsed);
    ui_lab_broker_t broker;
    QString error;
    if (parsed.startsWith("error: ")) {
        QVERIFY(!ui_lab_broker_t::parse(url, broker, error));
        QVERIFY2(error.contains(parsed.mid(7)), qPrintable(error));
        QVERIFY(!error.contains("s3cret-x"));
        return;
    }
    QVERIFY2(ui_lab_broker_t::parse(url, broker, error), qPrintable(error));
    QCOMPARE(QString("%1|%2|%3|%4|%5").arg(int(broker.tls)).arg(broker.host).arg(broker.port).arg(broker.user, broker.prefix),
             parsed);
}

void test_lab_window_t::two_benches_show_their_readings_and_sort() {
    mqtt_broker_t broker;
    QVERIFY(broker.start());
    const QString url = QString::fromStdString(broker.url("lab"));
    // A database target is not offered; the broker is, and is watched at once.
    use_targets({"http://127.0.0.1:8086/write?db=lab", url});
    ui_lab_window_t window;
    window.show();
    auto* box = window.findChild<QComboBox*>("lab_broker");
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->currentText(), url);
    QTRY_VERIFY_WITH_TIMEOUT(status_of(window).startsWith("Watching lab/# on "), 5000);

    // West first, so the table's own order (by station) is not the order of arrival.
    lab_host_t host(url.toStdString());
    lab_host_t other_lab(broker.url("other"));
    QVERIFY2(host.error().empty(), host.error().c_str());
    bench_t west(host, "west", "VXB-1", "B7", "Ω");
    bench_t east(host, "east", "VXA-2", "A100", "V");
    bench_t foreign(other_lab, "north", "VXA-3", "C1", "A");
    QVERIFY(west.send({1200.0, 1234.5}));
    QVERIFY(east.send({1.5, 2.25}));
    QVERIFY(foreign.send({9.0}));  // another prefix: not this lab's

    const QAbstractItemModel* view = window.proxy();
    QTRY_COMPARE_WITH_TIMEOUT(view->rowCount(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(view->index(row_of(view, "B7"), ui_lab_model_t::col_reading).data().toString(),
                              QString("1234.5 Ω"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(view->index(row_of(view, "A100"), ui_lab_model_t::col_reading).data().toString(),
                              QString("2.25 V"), 5000);
    QCOMPARE(column(view, ui_lab_model_t::col_station), QStringList({"east", "west"}));
    QCOMPARE(column(view, ui_lab_model_t::col_model), QStringList({"VXA-2", "VXB-1"}));
    QCOMPARE(column(view, ui_lab_model_t::col_state), QStringList({"measuring", "measuring"}));

    // A click on "Last reading" sorts by the value, a number: 2.25 before 1234.5 going up.
    auto* table = window.findChild<QTableView*>("lab_table");
    QHeaderView* header = table->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(ui_lab_model_t::col_reading) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(header->sortIndicatorSection(), int(ui_lab_model_t::col_reading));
    const QStringList up = {"2.25 V", "1234.5 Ω"};
    const QStringList down = {"1234.5 Ω", "2.25 V"};
    QCOMPARE(column(view, ui_lab_model_t::col_reading),
             header->sortIndicatorOrder() == Qt::AscendingOrder ? up : down);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(column(view, ui_lab_model_t::col_reading),
             header->sortIndicatorOrder() == Qt::AscendingOrder ? up : down);

    // New readings update the row in place, and the order follows them.
    QVERIFY(east.send({5000.0}));
    QTRY_COMPARE_WITH_TIMEOUT(view->index(row_of(view, "A100"), ui_lab_model_t::col_reading).data().toString(),
                              QString("5000 V"), 5000);
    QCOMPARE(view->rowCount(), 2);
    QCOMPARE(column(view, ui_lab_model_t::col_reading), header->sortIndicatorOrder() == Qt::AscendingOrder
                                                            ? QStringList({"1234.5 Ω", "5000 V"})
                                                            : QStringList({"5000 V", "1234.5 Ω"}));
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void test_lab_window_t::a_silent_bench_and_an_offline_one_are_dimmed() {
    mqtt_broker_t broker;
    QVERIFY(broker.start());
    const QString url = QString::fromStdString(broker.url("lab"));
    use_targets({url});
    ui_lab_window_t window;
    window.model()->set_stale_after(1.5);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(status_of(window).startsWith("Watching"), 5000);

    lab_host_t host(url.toStdString());
    bench_t quiet(host, "east", "VXA-2", "Q1", "V");
    bench_t busy(host, "east", "VXA-3", "B2", "V");
    QVERIFY(quiet.send({0.5}));
    QVERIFY(publish_retained(broker, "lab/west/VXB-2/OFF9/status", R"({"state":"offline"})"));
    const QAbstractItemModel* view = window.proxy();
    // The busy bench goes on publishing, one reading at least 200 ms apart; the quiet one
    // said its one reading.
    bool quiet_dimmed = false;
    double busy_rate = 0;
    for (int i = 0; i < 40 && !(quiet_dimmed && busy_rate > 0); ++i) {  // at most 8 s
        QVERIFY(busy.send({double(i)}));
        QTest::qWait(200);
        const int q = row_of(view, "Q1"), b = row_of(view, "B2");
        quiet_dimmed = q >= 0 && view->index(q, 0).data(ui_lab_model_t::dimmed_role).toBool();
        busy_rate = b < 0 ? 0 : view->index(b, ui_lab_model_t::col_rate).data(ui_lab_model_t::sort_role).toDouble();
    }
    QVERIFY(quiet_dimmed);
    QVERIFY2(busy_rate > 0 && busy_rate <= 6, qPrintable(QString::number(busy_rate)));
    QCOMPARE(view->rowCount(), 3);
    const int q = row_of(view, "Q1"), b = row_of(view, "B2"), off = row_of(view, "OFF9");
    QVERIFY(!view->index(b, 0).data(ui_lab_model_t::dimmed_role).toBool());
    QVERIFY(view->index(off, 0).data(ui_lab_model_t::dimmed_role).toBool());
    QCOMPARE(view->index(off, ui_lab_model_t::col_state).data().toString(), QString("offline"));
    QCOMPARE(view->index(off, ui_lab_model_t::col_reading).data().toString(), QString("-"));
    save_screenshot(&window, "lab-window");
    // Dimmed is drawn: a grey text colour on every cell of the row, none on the live one.
    for (int c = 0; c < ui_lab_model_t::col_count; ++c) {
        QVERIFY(view->index(q, c).data(Qt::ForegroundRole).value<QColor>().isValid());
        QVERIFY(!view->index(b, c).data(Qt::ForegroundRole).isValid());
    }
    // A reading brings the quiet bench back to full colour.
    QVERIFY(quiet.send({0.75}));
    QTRY_VERIFY_WITH_TIMEOUT(!view->index(row_of(view, "Q1"), 0).data(ui_lab_model_t::dimmed_role).toBool(), 5000);
    QCOMPARE(view->index(row_of(view, "Q1"), ui_lab_model_t::col_reading).data().toString(), QString("0.75 V"));
}

void test_lab_window_t::a_failed_connection_is_told_in_one_line_without_the_secret() {
    mqtt_broker_t broker("", "bench", "right-pw-4711");
    QVERIFY(broker.login_ok());
    QVERIFY(broker.start());
    const QString url = QString::fromStdString(broker.url("lab", "bench"));
    use_targets({url}, "wrong-pw-0815");
    ui_lab_window_t window;
    window.show();
    auto* status = window.findChild<QLabel*>("lab_status");
    QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("refused the connection"), 5000);
    QVERIFY2(status->text().contains("Bad user name or password") || status->text().contains("Not authorized"),
             qPrintable(status->text()));
    QVERIFY(!status->text().contains("wrong-pw"));
    QVERIFY(!status->text().contains('\n'));
    QVERIFY(status->property("failed").toBool());
    save_screenshot(&window, "lab-window-refused");

    // Nothing listens there (a closed loopback port).
    auto* box = window.findChild<QComboBox*>("lab_broker");
    box->setEditText("mqtt://bench@127.0.0.1:1/lab");
    window.findChild<QPushButton*>("lab_watch")->click();
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Cannot connect to 127.0.0.1:1: "), 5000);
    QVERIFY(!status->text().contains("wrong-pw"));
    // A password typed into the URL is refused without being repeated.
    box->setEditText("mqtt://bench:typed-pw-77@127.0.0.1:1/lab");
    window.findChild<QPushButton*>("lab_watch")->click();
    QVERIFY(status->text().contains("does not belong in the URL"));
    QVERIFY(!status->text().contains("typed-pw-77"));
    QVERIFY(window.feed() == nullptr);

    // The right password: watching.
    use_targets({url}, "right-pw-4711");
    box->setEditText(url);
    window.findChild<QPushButton*>("lab_watch")->click();
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Watching lab/# on "), 5000);
    QVERIFY(!status->property("failed").toBool());

    // The stored password goes to the configured broker only: another broker typed into
    // the box, with the same user and the same password expected, is asked without it.
    mqtt_broker_t other("", "bench", "right-pw-4711");
    QVERIFY(other.start());
    box->setEditText(QString::fromStdString(other.url("lab", "bench")));
    window.findChild<QPushButton*>("lab_watch")->click();
    QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("refused the connection"), 5000);
    QVERIFY(!status->text().contains("right-pw"));
}

// A broker of MQTT 3.1.1 only (a gate in front of mosquitto answers MQTT 5 as such a
// broker does): the window asks again in 3.1.1 and watches.
void test_lab_window_t::a_broker_without_mqtt5_is_watched_over_3_1_1() {
    mqtt_broker_t broker;
    QVERIFY(broker.start());
    velkaro_test::gate_proxy_t gate(broker.address(), broker.port(), broker.port());
    QVERIFY(gate.ok());
    gate.set_refuse_mqtt5(true);
    const QString url = QString("mqtt://%1:%2/lab").arg(QString::fromStdString(gate.address())).arg(broker.port());
    use_targets({url});
    ui_lab_window_t window;
    window.show();
    auto* status = window.findChild<QLabel*>("lab_status");
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Watching lab/# on "), 5000);
    QVERIFY(gate.mqtt5_refused() >= 1);
}

void test_lab_window_t::closing_unsubscribes_and_disconnects() {
    mqtt_broker_t broker;
    QVERIFY(broker.start());
    use_targets({QString::fromStdString(broker.url("lab"))});
    auto* window = new ui_lab_window_t;
    QPointer<ui_lab_window_t> alive(window);
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QLabel*>("lab_status")->text().startsWith("Watching"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(broker.log()).contains("SUBSCRIBE"), 5000);
    QVERIFY(!QString::fromStdString(broker.log()).contains("UNSUBSCRIBE"));
    // The broker's readiness probe disconnected already.
    const int disconnects = QString::fromStdString(broker.log()).count(" disconnected.");
    window->close();  // deleted on close
    QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
    // The broker saw an unsubscribe and a clean disconnect, not a dropped socket.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(broker.log()).count(" disconnected.") == disconnects + 1, 5000);
    const QString log = QString::fromStdString(broker.log());
    QVERIFY2(log.contains("UNSUBSCRIBE"), qPrintable(log));
    QVERIFY2(!log.contains("closed its connection") && !log.contains("Socket error"), qPrintable(log));
}

void test_lab_window_t::the_instrument_menu_opens_one_lab_window() {
    use_targets({});
    QWidget main;
    ui_menu_bar_t bar(nullptr, &main);
    main.show();
    QVERIFY(bar.actions()[0]->menu()->actions().contains(bar.lab_action()));
    bar.lab_action()->trigger();
    bar.lab_action()->trigger();  // the open one comes to the front
    const auto windows = main.findChildren<ui_lab_window_t*>();
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows.front()->isVisible());
    QVERIFY(!windows.front()->isModal());
    QCOMPARE(windows.front()->windowTitle(), QString("Lab"));
    QVERIFY(windows.front()->findChild<QLabel*>("lab_status")->text().startsWith("No MQTT target"));
    windows.front()->close();
    QTRY_VERIFY(main.findChildren<ui_lab_window_t*>().isEmpty());
    bar.lab_action()->trigger();  // a new one after the last was closed
    QCOMPARE(main.findChildren<ui_lab_window_t*>().size(), 1);
}

QTEST_MAIN(test_lab_window_t)
#include "test_lab_window.moc"

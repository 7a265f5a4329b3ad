// MQTT targets in the Publish page of Preferences, against a real mosquitto on loopback
// that takes one login: a bad broker URL is refused with a "Tips" box (a password typed
// into the URL is never repeated nor stored), the broker's password is kept apart from
// the settings, and the state table shows what the broker took from a measuring
// instrument, then the broker's reason when it refuses the login.
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <cstdlib>

#include "cfg/cfg_main.h"
#include "support/mosquitto_broker.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "ui/mngr/plib_mngr.h"
#include "ui/ui_application.h"
#include "ui/ui_device_column/ui_device_column.h"
#include "ui/ui_device_column/ui_device_item.h"
#include "ui/ui_preferences.h"
#include "ui/ui_publish.h"
#include "ui_test_support.h"

using velkaro_test::mosquitto_broker_t;
using velkaro_ui_test::modal_closer_t;

namespace {

const char* const right_password = "right-pw-4711";
const char* const wrong_password = "wrong-pw-0815";

std::unique_ptr<ui_preferences_dialog_t> open_publish_page() {
    std::unique_ptr<ui_preferences_dialog_t> dialog(new ui_preferences_dialog_t(nullptr));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->findChild<QTabWidget*>("preferences_pages")->setCurrentIndex(1);
    dialog->show();
    return dialog;
}

void press_ok(ui_preferences_dialog_t* dialog) {
    dialog->findChild<QDialogButtonBox*>("preferences_buttons")->button(QDialogButtonBox::Ok)->click();
}

// With VELKARO_SCREENSHOT_DIR set, the dialog as drawn, for the documentation.
void save_screenshot(QWidget* window, const QString& name) {
    const QString dir = qEnvironmentVariable("VELKARO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QVERIFY(window->grab().save(dir + "/" + name + qEnvironmentVariable("VELKARO_SCREENSHOT_SUFFIX") + ".png"));
}

// The state table's row of a target, cell by cell; empty when it has none.
QStringList state_row(ui_preferences_dialog_t* dialog, const QString& target) {
    auto* table = dialog->findChild<QTableWidget*>("preferences_publish_state");
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0) == nullptr || table->item(r, 0)->text() != target) continue;
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) cells << (table->item(r, c) ? table->item(r, c)->text() : "");
        return cells;
    }
    return {};
}

}  // namespace

class test_publish_page_mqtt_t : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void a_bad_broker_url_keeps_the_dialog_open_data();
    void a_bad_broker_url_keeps_the_dialog_open();
    void an_mqtt_target_shows_what_the_broker_took_and_why_it_refuses();

private:
    velkaro_test::temp_dir_t m_config;
    velkaro_test::temp_dir_t m_state;
    std::unique_ptr<mosquitto_broker_t> m_broker;
};

void test_publish_page_mqtt_t::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_config.path()));
    ::setenv("XDG_STATE_HOME", m_state.path().c_str(), 1);  // the spools
    ::setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
    ::unsetenv("STATE_DIRECTORY");
    velkaro_test::use_test_portmapper_port();
    if (!mosquitto_broker_t::available()) QSKIP("mosquitto not installed");
    QVERIFY(ui_application_t::install_style_and_font());  // drawn as the program draws it
    m_broker = std::make_unique<mosquitto_broker_t>("bench", right_password);
    QVERIFY(m_broker->start());
}

void test_publish_page_mqtt_t::cleanupTestCase() {
    ui_publish_settings_t{}.save();
    ui_publish_service_t::instance().reconfigure();  // off: its threads end before the broker
}

void test_publish_page_mqtt_t::a_bad_broker_url_keeps_the_dialog_open_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("told");
    QTest::newRow("no prefix") << "mqtt://127.0.0.1:1883" << "not an MQTT target";
    QTest::newRow("wildcard prefix") << "mqtt://127.0.0.1:1883/lab/#" << "not an MQTT target";
    QTest::newRow("bad port") << "mqtts://127.0.0.1:99999/lab" << "not an MQTT target";
    QTest::newRow("password in the URL") << "mqtt://bench:typed-pw-77@127.0.0.1/lab" << "no password in the URL";
}

void test_publish_page_mqtt_t::a_bad_broker_url_keeps_the_dialog_open() {
    QFETCH(QString, url);
    QFETCH(QString, told);
    auto dialog = open_publish_page();
    dialog->findChild<QPlainTextEdit*>("preferences_publish_targets")->setPlainText(url);
    modal_closer_t closer;
    press_ok(dialog.get());
    QCOMPARE(closer.count(), 1);
    QVERIFY2(closer.seen().front().startsWith("Tips|") && closer.seen().front().contains(told),
             qPrintable(closer.seen().front()));
    QVERIFY(!closer.seen().front().contains("typed-pw-77"));
    QVERIFY(dialog->isVisible());
    QVERIFY(ui_publish_settings_t::load().targets.isEmpty());
}

void test_publish_page_mqtt_t::an_mqtt_target_shows_what_the_broker_took_and_why_it_refuses() {
    {  // TLS brokers are taken as well
        ui_publish_settings_t tls;
        tls.targets = QStringList{"mqtts://bench@127.0.0.1:18883/lab"};
        QString error;
        QVERIFY2(tls.check(error), qPrintable(error));
    }
    const QString url = QString::fromStdString(m_broker->url("lab", "bench"));
    const QString name = QString::fromStdString(m_broker->url("lab"));  // as the table names it: no user
    {
        auto dialog = open_publish_page();
        dialog->findChild<QPlainTextEdit*>("preferences_publish_targets")->setPlainText(url);
        dialog->findChild<QLineEdit*>("preferences_publish_mqtt_password")->setText(right_password);
        modal_closer_t closer;
        press_ok(dialog.get());
        QCOMPARE(closer.count(), 0);
        QVERIFY(!dialog->isVisible());
    }
    QCOMPARE(ui_publish_settings_t::load().targets, QStringList{url});
    QVERIFY(ui_publish_service_t::instance().enabled());
    const ui_publish_secrets_t secrets = ui_publish_secrets_t::load();
    QCOMPARE(secrets.mqtt_password, QString(right_password));
    QVERIFY(secrets.password.isEmpty());  // the database password is another one
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Velkaro", "velkaro");
    QFile ini(settings.fileName());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains(right_password));

    velkaro_test::sim_process_t sim("VXA-2");
    QVERIFY(sim.ok());
    ui_device_column_t column;
    column.slot_add_device("VXA-2", sim.instr_resource(), pugi::xml_node());
    ui_device_item_t* item = column.get_device_items().front();
    QVERIFY(velkaro_ui_test::wait_instruments_idle());
    QVERIFY(item->is_connected());
    cfg_main_t* cfg = item->get_mngr()->get_cfg();
    cfg->set_run_state(1);
    QTRY_VERIFY_WITH_TIMEOUT(cfg->get_total_count() >= 5, 10000);

    {
        // The broker took readings: live, delivered counted, nothing refused.
        auto dialog = open_publish_page();
        QTRY_VERIFY_WITH_TIMEOUT(state_row(dialog.get(), name).value(2).toLongLong() >= 5, 10000);
        const QStringList row = state_row(dialog.get(), name);
        QCOMPARE(row.value(1), QString("live"));
        QCOMPARE(row.value(4), QString("0"));
        QVERIFY(!row.join('|').contains(right_password));
        QCOMPARE(dialog->findChild<QLineEdit*>("preferences_publish_mqtt_password")->echoMode(), QLineEdit::Password);
        save_screenshot(dialog.get(), "preferences-publish-mqtt");

        // A wrong password: the state says the broker's reason, and no password.
        dialog->findChild<QLineEdit*>("preferences_publish_mqtt_password")->setText(wrong_password);
        modal_closer_t closer;
        press_ok(dialog.get());
        QCOMPARE(closer.count(), 0);
    }
    auto dialog = open_publish_page();
    QTRY_VERIFY_WITH_TIMEOUT(state_row(dialog.get(), name).value(1).startsWith("failing: "), 15000);
    const QStringList row = state_row(dialog.get(), name);
    QVERIFY2(row.value(1).contains("refused the connection"), qPrintable(row.join('|')));
    QVERIFY(!row.join('|').contains(wrong_password) && !row.join('|').contains(right_password));
    QVERIFY(row.value(3).toLongLong() > 0);  // the readings wait in the spool
    QTRY_VERIFY_WITH_TIMEOUT(item->publish_label()->text().startsWith("Publishing: failing"), 5000);
    save_screenshot(dialog.get(), "preferences-publish-mqtt-refused");
    cfg->set_run_state(0);
    item->release_instrument();
}

QTEST_MAIN(test_publish_page_mqtt_t)
#include "test_publish_page_mqtt.moc"

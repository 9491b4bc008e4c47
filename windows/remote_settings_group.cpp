/*
 * Builds the "Remote Control" group and keeps its controls in step with a RemoteSettings record.
 * set_settings loads a record with signals blocked, and any user edit to the four controls runs
 * _changed, which refreshes which controls are enabled and emits the whole record read back by
 * settings(). The constructor loads a default-constructed record before it connects the signals,
 * so building the group emits nothing.
 */
#include "windows/remote_settings_group.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

namespace tactline {

namespace {

// A small grey, word-wrapped note, used both for the listen-all warning and for the launch note.
QLabel* caption(const char* text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet("color: #777; font-size: 9pt;");
    return label;
}

}  // namespace

RemoteSettingsGroup::RemoteSettingsGroup(QWidget* parent) : QGroupBox("Remote Control", parent) {
    setObjectName("Remote Control");
    auto* form = new QFormLayout(this);

    enabled_box_ = new QCheckBox("Enable OSC Remote");
    enabled_box_->setObjectName("osc_enabled");
    enabled_box_->setToolTip(
        "Lets a controller or tablet start, stop and locate the player with OSC messages "
        "(/tactline/play, /tactline/locate, /tactline/cue, ...).");
    form->addRow(enabled_box_);

    port_spin_ = new QSpinBox;
    port_spin_->setObjectName("osc_port");
    // Ports below 1024 are outside the range, and QSpinBox clamps any out-of-range value that
    // set_settings loads.
    port_spin_->setRange(1024, 65535);
    port_spin_->setToolTip("The UDP port the remote listens on.");
    form->addRow("OSC Port:", port_spin_);

    listen_all_box_ = new QCheckBox("Listen on All Network Interfaces");
    listen_all_box_->setObjectName("osc_listen_all");
    listen_all_box_->setToolTip(
        "Off: only programs on this computer can reach the remote (127.0.0.1). On: any device "
        "on your network can, without a password.");
    form->addRow(listen_all_box_);
    listen_all_warning_ = caption(
        "Anyone on the network can then steer the player. Use it on a studio network "
        "you trust.");
    form->addRow(listen_all_warning_);

    mmc_device_spin_ = new QSpinBox;
    mmc_device_spin_->setObjectName("mmc_device_id");
    mmc_device_spin_->setRange(0, 127);
    // The value is shown in base 16 after a "0x" prefix, so the range 0 to 127 covers hex 00 to
    // 7F, the top being the all-devices ID named in the tooltip.
    mmc_device_spin_->setDisplayIntegerBase(16);
    mmc_device_spin_->setPrefix("0x");
    mmc_device_spin_->setToolTip(
        "MIDI Machine Control on the time-code input is obeyed when sent to this device or to "
        "all devices (7F).");
    form->addRow("MMC Device ID:", mmc_device_spin_);
    form->addRow(caption("Changes apply when the player is next launched."));

    set_settings(RemoteSettings{});
    connect(enabled_box_, &QCheckBox::toggled, this, &RemoteSettingsGroup::_changed);
    connect(listen_all_box_, &QCheckBox::toggled, this, &RemoteSettingsGroup::_changed);
    connect(port_spin_, &QSpinBox::valueChanged, this, &RemoteSettingsGroup::_changed);
    connect(mmc_device_spin_, &QSpinBox::valueChanged, this, &RemoteSettingsGroup::_changed);
}

void RemoteSettingsGroup::set_settings(const RemoteSettings& settings) {
    // The blockers stop these setters from reaching _changed, so loading a record emits no
    // remote_settings_changed. They release at the end of the scope, after _update_enabled.
    const QSignalBlocker a(enabled_box_), b(port_spin_), c(listen_all_box_), d(mmc_device_spin_);
    enabled_box_->setChecked(settings.osc_enabled);
    port_spin_->setValue(settings.osc_port);
    listen_all_box_->setChecked(settings.osc_listen_all);
    mmc_device_spin_->setValue(settings.mmc_device_id);
    _update_enabled();
}

RemoteSettings RemoteSettingsGroup::settings() const {
    RemoteSettings settings;
    settings.osc_enabled = enabled_box_->isChecked();
    settings.osc_port = port_spin_->value();
    settings.osc_listen_all = listen_all_box_->isChecked();
    settings.mmc_device_id = mmc_device_spin_->value();
    return settings;
}

void RemoteSettingsGroup::_changed() {
    _update_enabled();
    emit remote_settings_changed(settings());
}

void RemoteSettingsGroup::_update_enabled() {
    // The MMC spin is never disabled here. The warning shows only when both boxes are checked, so
    // a checked listen-all box under a disabled remote stays quiet.
    const bool on = enabled_box_->isChecked();
    port_spin_->setEnabled(on);
    listen_all_box_->setEnabled(on);
    listen_all_warning_->setVisible(on && listen_all_box_->isChecked());
}

}  // namespace tactline

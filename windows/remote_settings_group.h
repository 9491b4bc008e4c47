#pragma once
// The "Remote Control" group of the preferences: the OSC remote (on or off,
// its port, whether it listens beyond this computer) and the MIDI Machine
// Control device number. These are the user's, not the project's: they are
// kept in the user settings file and take effect at the next player launch.
#include <QGroupBox>

#include "model/remote_settings.h"

class QCheckBox;
class QLabel;
class QSpinBox;

namespace tactline {

class RemoteSettingsGroup : public QGroupBox {
    Q_OBJECT

public:
    explicit RemoteSettingsGroup(QWidget* parent = nullptr);

    // Shows `settings`; emits nothing.
    void set_settings(const RemoteSettings& settings);
    RemoteSettings settings() const;

signals:
    void remote_settings_changed(const tactline::RemoteSettings& settings);

private:
    void _changed();
    void _update_enabled();

    QCheckBox* enabled_box_ = nullptr;
    QSpinBox* port_spin_ = nullptr;
    QCheckBox* listen_all_box_ = nullptr;
    QLabel* listen_all_warning_ = nullptr;
    QSpinBox* mmc_device_spin_ = nullptr;
};

}  // namespace tactline

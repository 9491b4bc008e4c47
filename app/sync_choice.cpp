/*
 * A combo box whose first entry, "Internal", carries no item data, while each port entry carries
 * its port name as data, so selected_port reads that data and treats its absence as "Internal".
 * Each time the popup opens, the port list is rebuilt from the lister with signals blocked and the
 * earlier choice put back, so a rebuild never reports a change of selection.
 */
#include "app/sync_choice.h"

#include <QSignalBlocker>

#include "playback/midi_ports.h"

namespace tactline {

SyncChoiceBox::SyncChoiceBox(PortLister list_ports, QWidget* parent)
    : QComboBox(parent),
      list_ports_(list_ports ? std::move(list_ports) : PortLister(&list_midi_input_ports)) {
    setObjectName(QStringLiteral("sync_choice"));
    setToolTip(QStringLiteral(
        "Internal: the player runs its own clock. A MIDI input: the player follows the MIDI "
        "Time Code that arrives there."));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    addItem(QString::fromUtf8(INTERNAL));
}

std::optional<std::string> SyncChoiceBox::selected_port() const {
    const QVariant port = currentData();
    if (!port.isValid()) return std::nullopt;
    return port.toString().toStdString();
}

void SyncChoiceBox::set_selected_port(const std::optional<std::string>& port) {
    // The blocker stops setCurrentIndex from emitting change signals while the selection is set
    // from code.
    const QSignalBlocker quiet(this);
    if (!port) {
        setCurrentIndex(0);
        return;
    }
    const QString name = QString::fromStdString(*port);
    int index = findData(name);
    if (index < 0) {
        // A remembered port that is not there now is kept, and marked so.
        bool present = false;
        // The port counts as present when any listed port matches it by is_same_midi_port. Its
        // data stays the bare name, so selected_port returns "X" even when the entry reads "X (not
        // present)".
        for (const std::string& listed : list_ports_()) {
            present = present || is_same_midi_port(listed, *port);
        }
        addItem(present ? name : name + QStringLiteral(" (not present)"), name);
        index = count() - 1;
    }
    setCurrentIndex(index);
}

void SyncChoiceBox::refresh_ports() {
    // The choice is read before clear(), because clearing drops the item data it comes from.
    const std::optional<std::string> chosen = selected_port();
    const QSignalBlocker quiet(this);
    clear();
    addItem(QString::fromUtf8(INTERNAL));
    for (const std::string& port : list_ports_()) {
        const QString name = QString::fromStdString(port);
        addItem(name, name);
    }
    set_selected_port(chosen);
}

void SyncChoiceBox::showPopup() {
    refresh_ports();
    QComboBox::showPopup();
}

}  // namespace tactline

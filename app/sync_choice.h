#pragma once
// The launcher's "Sync" choice beside "Launch Player": "Internal" (the player
// runs its own clock) or a MIDI input port whose time code the player follows.
// The ports are listed afresh every time the list is opened.
#include <QComboBox>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tactline {

class SyncChoiceBox : public QComboBox {
    Q_OBJECT

public:
    using PortLister = std::function<std::vector<std::string>()>;
    static constexpr const char* INTERNAL = "Internal";

    // `list_ports` defaults to the MIDI input ports RtMidi lists.
    explicit SyncChoiceBox(PortLister list_ports = {}, QWidget* parent = nullptr);

    // The chosen port; nullopt for "Internal".
    std::optional<std::string> selected_port() const;
    // Selects a port (a remembered one that is not listed now stays in the
    // list, marked " (not present)", since its workstation may start later),
    // or "Internal".
    void set_selected_port(const std::optional<std::string>& port);
    // "Internal" and the listed ports, keeping the selection.
    void refresh_ports();

    void showPopup() override;

private:
    PortLister list_ports_;
};

}  // namespace tactline

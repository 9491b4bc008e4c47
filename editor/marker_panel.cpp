/*
 * Shows the current file's markers in a table and edits them through a form, saving each change to
 * the MIDI file at once. Managers are cached by file name and built from the context's analyses,
 * while undo and redo keep whole marker lists per file path. Each edit (control change, create,
 * delete, colour, undo, redo, import) snapshots marker_events, changes the manager, then calls
 * _save_and_refresh. That call saves, restores the snapshot on failure, records history, emits
 * midi_file_updated and rebuilds the table. Selecting a row fills the controls with signals
 * blocked, so showing a marker never writes it back.
 */
#include "editor/marker_panel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "editor/marker_icon_widget.h"
#include "editor/toggle_table_widget.h"
#include "editor/visual_summary.h"
#include "model/click_modes.h"
#include "model/log.h"

namespace tactline {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The smallest upper limit of the beat spin box, whatever beats the markers use. It is also both
// spin boxes' range before any file is shown.
constexpr int MIN_BEAT_RANGE = 32;

// Takes the bar as the counter shows it, which may differ from the file's bar.
QString already_there(int bar, int beat) {
    return QString("A marker already exists at Bar %1, Beat %2.").arg(bar).arg(beat);
}

}  // namespace

MarkerPanel::MarkerPanel(MarkerPanelContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    _build_ui();
}

MarkerPanel::~MarkerPanel() = default;

void MarkerPanel::_build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // Four columns: bar, beat, text and icon. Rows follow the manager's marker order, so a row
    // number is a marker index.
    table_ = new ToggleTableWidget(0, 4);
    table_->setObjectName("marker_table");
    table_->setHorizontalHeaderLabels({"Bar", "Beat", "Text", "Visual"});
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are never edited in place; every change goes through the form below.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    layout->addWidget(table_, 1);

    delete_button_ = new QPushButton("Delete Selected Marker");
    delete_button_->setObjectName("delete_marker_button");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(delete_button_, 1);
    undo_button_ = new QPushButton("Undo");
    undo_button_->setObjectName("marker_undo_button");
    undo_button_->setToolTip("Undo the last marker change of this file (Ctrl+Z)");
    redo_button_ = new QPushButton("Redo");
    redo_button_->setObjectName("marker_redo_button");
    redo_button_->setToolTip("Redo the marker change last undone (Ctrl+Shift+Z)");
    buttons->addWidget(undo_button_);
    buttons->addWidget(redo_button_);
    layout->addLayout(buttons);

    auto* edit_group = new QGroupBox("Edit Selected / Create New Marker");
    edit_group->setToolTip(
        "Select a marker to edit it, or fill the fields and click 'Create' for a new one.");
    auto* form = new QFormLayout(edit_group);
    bar_spin_ = new QSpinBox;
    bar_spin_->setObjectName("marker_bar_spin");
    beat_spin_ = new QSpinBox;
    beat_spin_->setObjectName("marker_beat_spin");
    // A typed "12" must not first move the marker to bar 1.
    for (QSpinBox* spin : {bar_spin_, beat_spin_}) {
        spin->setKeyboardTracking(false);
        // A placeholder range until populate_marker_table sets one from the file.
        spin->setRange(1, MIN_BEAT_RANGE);
    }
    form->addRow("Bar:", bar_spin_);
    form->addRow("Beat:", beat_spin_);
    type_combo_ = new QComboBox;
    type_combo_->setObjectName("marker_type_combo");
    // The items follow MARKER_TYPES' order, which _reset_controls relies on when it picks a type
    // by index.
    for (const char* type : MARKER_TYPES) type_combo_->addItem(type);
    form->addRow("Type:", type_combo_);
    relative_check_ = new QCheckBox("Set bar as measure 1 (relative numbering)");
    relative_check_->setObjectName("relative_numbering_check");
    relative_check_->setToolTip(
        "If checked, the bar with the 'Start' marker will become measure 1.");
    relative_check_->setChecked(true);
    // Hidden for other types without moving the rows below it: the next
    // click must land where the user aimed.
    QSizePolicy keep = relative_check_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    relative_check_->setSizePolicy(keep);
    form->addRow(relative_check_);
    punch_check_ = new QCheckBox("Add Punch at end of Streamer");
    punch_check_->setObjectName("punch_check");
    punch_check_->setChecked(true);
    form->addRow(punch_check_);
    same_colour_check_ = new QCheckBox("Use punch with same color as the streamer");
    same_colour_check_->setObjectName("punch_same_colour_check");
    same_colour_check_->setChecked(true);
    form->addRow(same_colour_check_);
    colour_button_ = new QPushButton("Select Color");
    colour_button_->setObjectName("marker_colour_button");
    _paint_colour_button();
    form->addRow("Custom Color:", colour_button_);
    flutter_count_combo_ = new QComboBox;
    flutter_count_combo_->setObjectName("flutter_count_combo");
    for (const char* count : {"1", "3", "5", "7"}) flutter_count_combo_->addItem(count);
    flutter_count_combo_->setCurrentText(QString::number(DEFAULT_FLUTTER_COUNT));
    flutter_count_combo_->setToolTip("How many punches the flutter flashes.");
    form->addRow("Flutter Punches:", flutter_count_combo_);
    flutter_beats_check_ = new QCheckBox("Flutter on the next main beats (not every other frame)");
    flutter_beats_check_->setObjectName("flutter_beats_check");
    form->addRow(flutter_beats_check_);
    flutter_size_combo_ = new QComboBox;
    flutter_size_combo_->setObjectName("flutter_size_combo");
    for (const char* size : FLUTTER_SIZES) flutter_size_combo_->addItem(size);
    form->addRow("Flutter Size:", flutter_size_combo_);
    click_mode_combo_ = new QComboBox;
    click_mode_combo_->setObjectName("marker_click_mode_combo");
    for (ClickMode mode : ALL_CLICK_MODES) click_mode_combo_->addItem(click_mode_label(mode));
    click_mode_combo_->setCurrentText(click_mode_label(ClickMode::visual));
    click_mode_combo_->setToolTip(
        "The click from this beat on: Audio heard, Visual flashed, Both, or Tacet (none).");
    form->addRow("Click Mode:", click_mode_combo_);
    create_button_ = new QPushButton("Create New Marker");
    create_button_->setObjectName("create_marker_button");
    form->addRow(create_button_);
    layout->addWidget(edit_group);

    // Every control change goes to _on_marker_changed, which rewrites the selected marker. With no
    // row selected it does nothing, so the controls just prepare a new marker.
    auto changed = [this] { _on_marker_changed(); };
    connect(bar_spin_, &QSpinBox::valueChanged, this, changed);
    connect(beat_spin_, &QSpinBox::valueChanged, this, changed);
    // A type or punch change refreshes which controls apply before the edit, since the same-colour
    // box depends on both.
    connect(type_combo_, &QComboBox::currentIndexChanged, this, [this] {
        _update_enabled_states();
        _on_marker_changed();
    });
    connect(relative_check_, &QCheckBox::toggled, this, changed);
    connect(punch_check_, &QCheckBox::toggled, this, [this] {
        _update_enabled_states();
        _on_marker_changed();
    });
    connect(same_colour_check_, &QCheckBox::toggled, this, changed);
    connect(flutter_count_combo_, &QComboBox::currentIndexChanged, this, changed);
    connect(flutter_beats_check_, &QCheckBox::toggled, this, changed);
    connect(flutter_size_combo_, &QComboBox::currentIndexChanged, this, changed);
    connect(click_mode_combo_, &QComboBox::currentIndexChanged, this, changed);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { _on_selection_changed(); });
    connect(create_button_, &QPushButton::clicked, this, [this] { _create_marker(); });
    connect(delete_button_, &QPushButton::clicked, this, [this] { _delete_marker(); });
    connect(colour_button_, &QPushButton::clicked, this, [this] { _choose_colour(); });
    connect(undo_button_, &QPushButton::clicked, this, [this] { undo(); });
    connect(redo_button_, &QPushButton::clicked, this, [this] { redo(); });

    auto* undo_key = new QShortcut(QKeySequence("Ctrl+Z"), this);
    // Active only while focus is inside this panel, so Ctrl+Z in other widgets keeps its own
    // meaning.
    undo_key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undo_key, &QShortcut::activated, this, [this] { undo(); });
    auto* redo_key = new QShortcut(QKeySequence("Ctrl+Shift+Z"), this);
    redo_key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(redo_key, &QShortcut::activated, this, [this] { redo(); });

    // Sets the first enabled states for the default first type, Start.
    _update_enabled_states();
}

// ---------------------------------------------------------------- stores

MidiMarkerManager* MarkerPanel::_store(const std::string& file_name,
                                       std::shared_ptr<const MidiInspector> analysis) {
    // A failure while building the manager is reported and gives null; the cache keeps what it
    // held.
    try {
        auto manager = std::make_unique<MidiMarkerManager>(std::move(analysis));
        // Resets the file's history if its bytes are not the ones this panel last wrote.
        _history_for(*manager);
        // Replaces any manager under that name and destroys the old one, so earlier pointers to it
        // no longer hold.
        return (marker_managers_[file_name] = std::move(manager)).get();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "MIDI Error",
                              qs("Could not load markers from '" + file_name + "':\n" + e.what()));
        return nullptr;
    }
}

MidiMarkerManager* MarkerPanel::get_marker_manager(const std::string& file_name) {
    auto it = marker_managers_.find(file_name);
    if (it != marker_managers_.end()) return it->second.get();
    auto analysis = context_.analysis(file_name);
    if (!analysis) {
        QMessageBox::warning(this, "Cache Error",
                             qs("Analysis data for '" + file_name + "' not found."));
        return nullptr;
    }
    return _store(file_name, std::move(analysis));
}

void MarkerPanel::reset_marker_managers(const InspectorCache& analyses) {
    // Only the managers are rebuilt. Histories are keyed by path and kept, and each one survives
    // if its file still holds the bytes last written.
    marker_managers_.clear();
    for (const auto& [file_name, analysis] : analyses) {
        if (analysis) _store(file_name, analysis);
    }
}

void MarkerPanel::replace_marker_manager(const std::string& file_name,
                                         std::shared_ptr<const MidiInspector> analysis) {
    // A null analysis leaves the current manager in place.
    if (analysis) _store(file_name, std::move(analysis));
}

MarkerPanel::History& MarkerPanel::_history_for(const MidiMarkerManager& manager) {
    // A file that holds other bytes than this panel last wrote was changed
    // elsewhere: undoing into it would overwrite that change.
    History& history = histories_[manager.midi_path.string()];
    // The stacks survive a new manager whose fingerprint equals the one recorded after this
    // panel's last save. Any other content starts a fresh history from the current list.
    if (history.written != manager.disk_fingerprint()) {
        history = History{{}, {}, manager.marker_events(), manager.disk_fingerprint()};
    }
    return history;
}

// ---------------------------------------------------------------- table

void MarkerPanel::clear_marker_table() {
    // Spans go first, so no bar-column span outlives its rows.
    table_->clearSpans();
    table_->setRowCount(0);
}

void MarkerPanel::populate_marker_table(const std::string& file_name) {
    clear_marker_table();
    // Selecting a cue whose file has no analysis is no user action on
    // markers: it is noted, and the box waits for an edit.
    if (file_name.empty()) return;
    // Checked here so that a missing analysis only logs, without the warning box
    // get_marker_manager would show.
    if (!marker_managers_.count(file_name) && !context_.analysis(file_name)) {
        log("⚠️ [Sequence Editor] No analysis for '" + file_name +
            "': its markers are not shown.");
        return;
    }
    MidiMarkerManager* manager = get_marker_manager(file_name);
    if (!manager) return;

    // Markers already past the extra bars (the cue's extra bars lowered
    // after they were placed) stay reachable.
    int last_bar = manager->max_bar(context_.extra_end_bars());
    int last_beat = MIN_BEAT_RANGE;
    std::vector<int> bars;
    for (const Marker& m : manager->markers) {
        last_bar = std::max(last_bar, m.bar);
        last_beat = std::max(last_beat, m.beat);
        bars.push_back(m.bar);
    }
    // Bars are numbered as the on-screen counter numbers them; the file's
    // own number is in the tooltip.
    const int offset = _counter_offset(*manager);
    // With an offset of 4 and a last bar of 44, the bar spin runs from -3 to 40, and file bar 5
    // shows as 1. The table is empty at this point, so no row is selected and a value clamped by
    // the new range edits no marker.
    bar_spin_->setRange(1 - offset, std::max(1, last_bar) - offset);
    beat_spin_->setRange(1, last_beat);

    const ojson& settings = context_.settings();
    table_->setRowCount(static_cast<int>(manager->markers.size()));
    for (size_t i = 0; i < manager->markers.size(); ++i) {
        const Marker& m = manager->markers[i];
        const int row = static_cast<int>(i);
        auto* beat = new QTableWidgetItem(QString::number(m.beat));
        beat->setTextAlignment(Qt::AlignCenter);
        table_->setItem(row, 1, beat);
        table_->setItem(row, 2, new QTableWidgetItem(qs(m.text)));
        // A marker whose text gives no icon leaves its Visual cell empty.
        if (const auto icon = marker_icon_for(m.text, m.beat, settings)) {
            table_->setCellWidget(row, 3, new MarkerIconWidget(*icon));
        }
    }
    // Markers are sorted by tick, so markers of one bar sit in adjacent rows. Each group gets one
    // bar cell spanning its rows, numbered as on the counter.
    for (const BarGroup& group : group_rows_by_bar(bars)) {
        auto* item = new QTableWidgetItem(QString::number(group.bar - offset));
        item->setToolTip(QString("Bar %1 of the MIDI file").arg(group.bar));
        if (group.row_count > 1) {
            table_->setSpan(group.first_row, 0, group.row_count, 1);
            item->setTextAlignment(Qt::AlignTop | Qt::AlignHCenter);
        } else {
            item->setTextAlignment(Qt::AlignCenter);
        }
        table_->setItem(group.first_row, 0, item);
    }
}

int MarkerPanel::_counter_offset(const MidiMarkerManager& manager) const {
    // Without an inspector, counter bars and file bars coincide.
    return manager.inspector ? counter_bar_offset(*manager.inspector) : 0;
}

std::optional<int> MarkerPanel::_selected_row() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    // The smallest selected row; with single selection it is the only one.
    int first = rows.front().row();
    for (const QModelIndex& index : rows) first = std::min(first, index.row());
    return first;
}

// ---------------------------------------------------------------- controls

MarkerForm MarkerPanel::_form() const {
    MarkerForm form;
    form.type = type_combo_->currentText().toStdString();
    form.relative_numbering = relative_check_->isChecked();
    form.punch = punch_check_->isChecked();
    form.punch_same_colour = same_colour_check_->isChecked();
    // Text that is not a number reads as 0.
    form.flutter_count = flutter_count_combo_->currentText().toInt();
    form.flutter_on_beats = flutter_beats_check_->isChecked();
    form.flutter_size = flutter_size_combo_->currentText().toStdString();
    // A label naming no known mode falls back to visual.
    form.click_mode = click_mode_from_name(click_mode_combo_->currentText().toStdString())
                          .value_or(ClickMode::visual);
    // Alpha is always opaque, whatever colour was chosen.
    form.colour = Rgba8{static_cast<uint8_t>(selected_colour_.red()),
                        static_cast<uint8_t>(selected_colour_.green()),
                        static_cast<uint8_t>(selected_colour_.blue()), 255};
    return form;
}

void MarkerPanel::_show_form(const MarkerForm& form) {
    // setCurrentText on these combos only selects a listed item; text matching none leaves the
    // current choice.
    type_combo_->setCurrentText(qs(form.type));
    relative_check_->setChecked(form.relative_numbering);
    punch_check_->setChecked(form.punch);
    same_colour_check_->setChecked(form.punch_same_colour);
    flutter_count_combo_->setCurrentText(QString::number(form.flutter_count));
    flutter_beats_check_->setChecked(form.flutter_on_beats);
    flutter_size_combo_->setCurrentText(qs(form.flutter_size));
    click_mode_combo_->setCurrentText(click_mode_label(form.click_mode));
    // The alpha from the text is dropped here; _form makes it 255 again.
    selected_colour_ = QColor(form.colour.r, form.colour.g, form.colour.b);
    _paint_colour_button();
}

void MarkerPanel::_paint_colour_button() {
    colour_button_->setStyleSheet("background-color: " + selected_colour_.name() + ";");
}

void MarkerPanel::_on_selection_changed() {
    const auto row = _selected_row();
    const std::string file_name = context_.file_name();
    // No selection, or no current file, resets the controls so they prepare a new marker.
    if (!row || file_name.empty()) {
        _reset_controls();
        return;
    }
    MidiMarkerManager* manager = get_marker_manager(file_name);
    // A row past the list leaves the controls as they are.
    if (!manager || static_cast<size_t>(*row) >= manager->markers.size()) return;
    _show_marker(manager->markers[static_cast<size_t>(*row)]);
}

void MarkerPanel::_show_marker(const Marker& marker) {
    const QList<QWidget*> controls = {
        bar_spin_,           beat_spin_,         type_combo_,          relative_check_,
        punch_check_,        same_colour_check_, flutter_count_combo_, flutter_beats_check_,
        flutter_size_combo_, click_mode_combo_};
    // Signals are blocked so filling the controls never reaches _on_marker_changed, which would
    // save the shown values back as an edit. The colour button has no value signal and is not
    // listed.
    for (QWidget* w : controls) w->blockSignals(true);
    MidiMarkerManager* manager = get_marker_manager(context_.file_name());
    // The spin shows the counter's bar number, not the file's.
    bar_spin_->setValue(marker.bar - (manager ? _counter_offset(*manager) : 0));
    beat_spin_->setValue(marker.beat);
    // Starts from the current controls, so free text, which read_marker_text refuses, leaves them
    // as they were.
    MarkerForm form = _form();
    if (read_marker_text(marker.text, form)) _show_form(form);
    _update_enabled_states();
    for (QWidget* w : controls) w->blockSignals(false);
}

void MarkerPanel::_reset_controls() {
    bar_spin_->setValue(1);
    beat_spin_->setValue(1);
    // Index 1 is "End" in MARKER_TYPES. Signals stay on here: _on_marker_changed returns early
    // because no row is selected or no file is current.
    type_combo_->setCurrentIndex(1);
    relative_check_->setChecked(true);
    punch_check_->setChecked(true);
    same_colour_check_->setChecked(true);
    selected_colour_ = QColor("#FFFFFF");
    _paint_colour_button();
    _update_enabled_states();
}

void MarkerPanel::_update_enabled_states() {
    const QString type = type_combo_->currentText();
    // Enabled for every type whose name holds "Custom": the custom streamer, punch and flutter.
    colour_button_->setEnabled(type.contains("Custom"));
    relative_check_->setVisible(type == "Start");
    const bool punch_applies =
        type == "Standard Streamer" || type == "Custom Color Streamer" || type == "End";
    punch_check_->setEnabled(punch_applies);
    // Same colour applies only to a custom streamer whose punch is on.
    same_colour_check_->setEnabled(type == "Custom Color Streamer" && punch_check_->isEnabled() &&
                                   punch_check_->isChecked());
    beat_spin_->setEnabled(type != "Start");
    const bool flutter = type.contains("Flutter");
    for (QWidget* w : std::initializer_list<QWidget*>{flutter_count_combo_, flutter_beats_check_,
                                                      flutter_size_combo_}) {
        w->setEnabled(flutter);
    }
    click_mode_combo_->setEnabled(type == "Click Mode");
}

// ---------------------------------------------------------------- edits

void MarkerPanel::_on_marker_changed() {
    const auto row = _selected_row();
    const std::string file_name = context_.file_name();
    if (!row || file_name.empty()) return;
    MidiMarkerManager* manager = get_marker_manager(file_name);
    if (!manager || static_cast<size_t>(*row) >= manager->markers.size()) return;
    const auto index = static_cast<size_t>(*row);

    const int shown_bar = bar_spin_->value();
    // The spin shows counter bars, so adding the offset gives the file's bar: shown bar 2 with an
    // offset of 4 is bar 6.
    const int bar = shown_bar + _counter_offset(*manager);
    const int beat = beat_spin_->value();
    // A clash with another marker puts the controls back to the selected marker's values and
    // leaves the list unchanged.
    if (manager->marker_at(bar, beat, index)) {
        QMessageBox::warning(this, "Update Error", already_there(shown_bar, beat));
        _show_marker(manager->markers[index]);
        return;
    }
    const std::string text = marker_text_from_form(_form());
    const Marker& current = manager->markers[index];
    // A signal that leaves position and text as they were causes no save and no history step.
    if (current.bar == bar && current.beat == beat && current.text == text) return;

    std::string error;
    // The tick is found first so the moved marker can be selected again once the table is rebuilt.
    const auto tick = manager->_bar_beat_to_tick(bar, beat, &error);
    if (!tick) {
        QMessageBox::critical(this, "Error Updating Marker", qs(error));
        // Rebuilding the table clears the selection and shows the list as it stands.
        populate_marker_table(file_name);
        return;
    }
    // A snapshot taken before the change: it is restored if the save fails and pushed to undo if
    // the save succeeds.
    const std::vector<MarkerEvent> before = manager->marker_events();
    if (!manager->move_marker(index, bar, beat, text, &error)) {
        QMessageBox::critical(this, "Error Updating Marker", qs(error));
        populate_marker_table(file_name);
        return;
    }
    _save_and_refresh(file_name, before, Step::Edit, *tick);
}

void MarkerPanel::_create_marker() {
    const std::string file_name = context_.file_name();
    if (file_name.empty()) return;
    MidiMarkerManager* manager = get_marker_manager(file_name);
    if (!manager) return;
    const int shown_bar = bar_spin_->value();
    const int bar = shown_bar + _counter_offset(*manager);
    const int beat = beat_spin_->value();
    // Creating works whether or not a row is selected; the selection only decides what
    // _on_marker_changed edits.
    if (manager->marker_at(bar, beat)) {
        QMessageBox::warning(this, "Duplicate Marker",
                             already_there(shown_bar, beat) +
                                 "\nPlease remove the existing marker first or choose a "
                                 "different location.");
        return;
    }
    const std::string text = marker_text_from_form(_form());
    // An empty text means marker_text_from_form does not know the chosen type.
    if (text.empty()) {
        QMessageBox::warning(this, "Error",
                             "Could not determine marker text for the selected type.");
        return;
    }
    const std::vector<MarkerEvent> before = manager->marker_events();
    std::string error;
    if (!manager->add_marker(bar, beat, text, &error)) {
        QMessageBox::critical(this, "Error Adding Marker", qs(error));
        return;
    }
    // There is no tick to reselect, so the rebuilt table has no selected row.
    _save_and_refresh(file_name, before, Step::Edit, std::nullopt);
}

void MarkerPanel::_delete_marker() {
    const std::string file_name = context_.file_name();
    if (file_name.empty()) return;
    MidiMarkerManager* manager = get_marker_manager(file_name);
    if (!manager) return;
    const auto row = _selected_row();
    if (!row) {
        QMessageBox::information(this, "No Selection", "Please select a marker to remove.");
        return;
    }
    const std::vector<MarkerEvent> before = manager->marker_events();
    // The row is the marker index, since rows follow the list.
    manager->remove_marker(static_cast<size_t>(*row));
    _save_and_refresh(file_name, before, Step::Edit, std::nullopt);
}

void MarkerPanel::_choose_colour() {
    const QColor colour = QColorDialog::getColor(selected_colour_, this, "Select Marker Color");
    // A cancelled dialog gives an invalid colour and changes nothing.
    if (!colour.isValid()) return;
    selected_colour_ = colour;
    _paint_colour_button();
    // The new colour goes straight into the selected marker, if there is one.
    _on_marker_changed();
}

// ---------------------------------------------------------------- saving and history

bool MarkerPanel::undo() { return _step_history(Step::Undo); }

bool MarkerPanel::redo() { return _step_history(Step::Redo); }

bool MarkerPanel::_step_history(Step step) {
    const std::string file_name = context_.file_name();
    if (file_name.empty()) return false;
    MidiMarkerManager* manager = get_marker_manager(file_name);
    if (!manager) return false;
    // Goes through _history_for, so a file changed elsewhere has its stacks emptied and the step
    // returns false.
    History& history = _history_for(*manager);
    const auto& stack = step == Step::Undo ? history.undo : history.redo;
    if (stack.empty()) return false;
    const std::vector<MarkerEvent> before = manager->marker_events();
    // The top of the stack becomes the list. It is popped only once the save succeeds, so a failed
    // save leaves the history as it was.
    manager->set_markers(stack.back());
    _save_and_refresh(file_name, before, step, std::nullopt);
    return true;
}

bool MarkerPanel::import_markers(const std::string& file_name,
                                 const std::vector<MarkerEvent>& markers) {
    MidiMarkerManager* manager = get_marker_manager(file_name);
    if (!manager) return false;
    const std::vector<MarkerEvent> before = manager->marker_events();
    // Imported markers join the existing ones; set_markers sorts them and drops any before the
    // first bar.
    std::vector<MarkerEvent> after = before;
    after.insert(after.end(), markers.begin(), markers.end());
    manager->set_markers(after);
    return _save_and_refresh(file_name, before, Step::Edit, std::nullopt);
}

bool MarkerPanel::_save_and_refresh(const std::string& file_name,
                                    const std::vector<MarkerEvent>& before, Step step,
                                    std::optional<int64_t> reselect_tick) {
    MidiMarkerManager* manager = get_marker_manager(file_name);
    if (!manager) return false;
    std::string error;
    // On failure the list goes back to `before`, the stacks stay as they were, and false reaches
    // the caller.
    if (!manager->save(&error)) {
        // The table keeps showing what the file holds.
        manager->set_markers(before);
        QMessageBox::critical(this, "Save Error",
                              qs("Could not save MIDI file '" + file_name + "':\n" + error));
        populate_marker_table(file_name);
        return false;
    }
    log("💾 Auto-saved markers for " + file_name);

    // Looked up directly rather than through _history_for: the save has just changed the manager's
    // fingerprint, and the mismatch with `written` would wipe the stacks.
    History& history = histories_[manager->midi_path.string()];
    // Stacks hold whole lists. With saved A, an edit to B gives undo [A] and saved B. Undo then
    // writes A, moves B to redo and empties undo; Redo writes B back and returns A to undo.
    if (step == Step::Undo) {
        history.redo.push_back(history.saved);
        history.undo.pop_back();
    } else {
        history.undo.push_back(history.saved);
        if (step == Step::Redo)
            history.redo.pop_back();
        else
            history.redo.clear();
    }
    history.saved = manager->marker_events();
    // Recording the written bytes lets the history survive the new manager that the file's
    // reanalysis brings.
    history.written = manager->disk_fingerprint();

    // The launcher analyses the file again and the editor hands this panel
    // a new store before the emission returns.
    emit midi_file_updated(qs(file_name));
    // Rebuilt from the new manager, and the rebuild clears the selection.
    populate_marker_table(file_name);
    if (!reselect_tick) return true;
    // Fetched again, since the manager used above may have been replaced and destroyed during the
    // emission.
    manager = get_marker_manager(file_name);
    if (!manager) return true;
    for (size_t i = 0; i < manager->markers.size(); ++i) {
        if (manager->markers[i].tick == *reselect_tick) {
            // Selects the first marker on that tick, which refills the controls through
            // _on_selection_changed.
            table_->selectRow(static_cast<int>(i));
            break;
        }
    }
    return true;
}

}  // namespace tactline

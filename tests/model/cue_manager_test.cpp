/*
 * Tests for the cue list kept in cues.json: loading it, synchronizing it with the .mid files in a
 * directory, adding, removing and saving entries, and handling a damaged file. The helpers create
 * files, read and write the cue file, and list the directory to check that no temporary file is
 * left behind. They also compare inodes, which tells a file that was replaced from one that was
 * never written. LogCapture records the log messages, and several tests check their exact text and
 * order.
 */
#include "model/cue_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/project_file.h"
#include "support/test_support.h"

namespace tactline {
namespace {
namespace fs = std::filesystem;
using test::LogCapture;
using test::slurp;
using test::TempDir;
using test::write_text;

// The content is only a placeholder; these tests depend on the file existing under its name.
void touch(const fs::path& path) { write_text(path, "MThd"); }

// A replaced file gets a new inode; an untouched one keeps it.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    // Returns 0 when stat fails, for instance when the path does not exist.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    // directory_iterator gives no particular order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> names_of(const ojson& data) {
    std::vector<std::string> names;
    // Keeps the order of the entries in the file, so tests can check how synchronization sorted
    // them.
    for (const ojson& entry : cue_list(data)) names.push_back(cue_file_name(entry));
    return names;
}

ojson read_cues_file(const fs::path& dir) { return ojson::parse(slurp(dir / CUES_FILENAME)); }

void write_cues_file(const fs::path& dir, const ojson& data) {
    write_text(dir / CUES_FILENAME, dump_json(data));
}

ojson entry(const std::string& name, const std::string& start) {
    // A start time differs from the default, so the test can tell a kept entry from a freshly made
    // default one.
    ojson e = default_cue_entry(name);
    e["start_time_smpte"] = start;
    return e;
}

TEST(LoadCues, MissingFile_GivesDefaultStructureSilently) {
    TempDir dir;
    LogCapture log;
    // A missing file yields the default structure: pretty-printed with four-space indents, keys in
    // this order, an empty cue list, and no log line, so it is not treated as an error.
    EXPECT_EQ(dump_json(load_cues(dir.path())),
              "{\n    \"frame_rate\": 24.0,\n    \"timecode_counting\": \"label\",\n"
              "    \"drop_frame\": false,\n    \"cues\": []\n}");
    EXPECT_TRUE(log.lines().empty());
}

TEST(Synchronize, NewDirectory_WritesDefaultEntriesInNameOrder) {
    TempDir dir;
    touch(dir / "b.mid");
    touch(dir / "a.mid");
    LogCapture log;

    auto [data, changed] = synchronize_cues_with_directory(dir.path());

    EXPECT_TRUE(changed);
    // Exactly two lines: the count of new files, then the save message.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "✨ [Cue Manager] Sincronizando: 2 fichero(s) nuevo(s) encontrado(s).",
                  "✅ Fichero 'cues.json' guardado exitosamente."}));
    ojson expected = ojson::object();
    expected["frame_rate"] = 24.0;
    expected["timecode_counting"] = "label";  // a project made now counts labels
    expected["drop_frame"] = false;
    expected["cues"] = ojson::array({default_cue_entry("a.mid"), default_cue_entry("b.mid")});
    EXPECT_EQ(data, expected);
    EXPECT_EQ(slurp(dir / CUES_FILENAME), dump_json(expected));
    // The atomic write leaves no temporary file behind.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.mid", "b.mid", "cues.json"}));
}

TEST(Synchronize, NewFile_ResortsWholeListByNameAndKeepsEverythingElse) {
    TempDir dir;
    ojson b = entry("b.mid", "00:00:10:00");
    // These extra keys must survive synchronization untouched.
    b["is_overlapped"] = false;
    b["overlap_reason"] = "";
    b["end_time_smpte"] = "00:05:00:00";
    ojson file = ojson::object();
    file["custom_key"] = "kept";
    // The integer 25 must stay as written, and so must unknown top-level keys such as custom_key
    // and overlay_states.
    file["frame_rate"] = 25;
    file["cues"] = ojson::array({b, entry("a.mid", "00:01:00:00")});
    file["overlay_states"] = {{"title_overlay", false}};
    write_cues_file(dir.path(), file);
    for (const char* name : {"a.mid", "b.mid", "c.mid"}) touch(dir / name);

    auto [data, changed] = synchronize_cues_with_directory(dir.path());

    EXPECT_TRUE(changed);
    ojson expected = file;
    // The whole list is re-sorted by name (a, b, c), not just the new entry appended. a keeps its
    // own start time and b keeps its extra keys.
    expected["cues"] = ojson::array({entry("a.mid", "00:01:00:00"), b, default_cue_entry("c.mid")});
    EXPECT_EQ(read_cues_file(dir.path()), expected);  // order-sensitive, unknown keys kept
    EXPECT_EQ(data, expected);
}

TEST(Synchronize, OnlyRegularMidFilesWithLowerCaseExtensionAreListed) {
    struct Case {
        const char* name;
        enum { file, directory, link_to_file, broken_link } kind;
        bool listed;
    };
    // Only the lower-case extension counts. Hidden names and a bare ".mid" are listed. A directory
    // is not listed, and neither is a broken link. A link is listed when its target is a regular
    // file, even though the target is named .dat.
    const Case cases[] = {
        {"a.mid", Case::file, true},
        {"B.MID", Case::file, false},
        {"c.Mid", Case::file, false},
        {".hidden.mid", Case::file, true},
        {".mid", Case::file, true},
        {"d.midi", Case::file, false},
        {"e.mid.bak", Case::file, false},
        {"space name.mid", Case::file, true},
        {"folder.mid", Case::directory, false},
        {"link.mid", Case::link_to_file, true},
        {"broken.mid", Case::broken_link, false},
    };
    TempDir dir;
    touch(dir / "target.dat");
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        switch (c.kind) {
            case Case::file:
                touch(dir / c.name);
                break;
            case Case::directory:
                fs::create_directory(dir / c.name);
                break;
            case Case::link_to_file:
                // The relative link target resolves against the link's own directory, where
                // target.dat was written.
                fs::create_symlink("target.dat", dir / c.name);
                break;
            case Case::broken_link:
                fs::create_symlink("nowhere.dat", dir / c.name);
                break;
        }
        if (c.listed) expected.push_back(c.name);
    }
    std::sort(expected.begin(), expected.end());
    LogCapture log;

    auto [data, changed] = synchronize_cues_with_directory(dir.path());

    EXPECT_TRUE(changed);
    EXPECT_EQ(names_of(data), expected);
    EXPECT_EQ(names_of(read_cues_file(dir.path())), expected);
}

TEST(Synchronize, MatchingList_IsNotRewritten) {
    TempDir dir;
    touch(dir / "a.mid");
    touch(dir / "b.mid");
    synchronize_cues_with_directory(dir.path());
    const std::string before = slurp(dir / CUES_FILENAME);
    // Taking the inode before the second sync lets the test prove the file was not even rewritten
    // with the same bytes.
    const ino_t inode = inode_of(dir / CUES_FILENAME);
    LogCapture log;

    auto [data, changed] = synchronize_cues_with_directory(dir.path());

    EXPECT_FALSE(changed);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    EXPECT_EQ(inode_of(dir / CUES_FILENAME), inode);
    EXPECT_EQ(slurp(dir / CUES_FILENAME), before);
    EXPECT_EQ(names_of(data), (std::vector<std::string>{"a.mid", "b.mid"}));
}

// A file that disappears (a re-export, a checkout) keeps its cue and every
// setting: nothing is written for it.
TEST(Synchronize, DeletedFile_KeepsItsEntriesWithTheirSettings) {
    TempDir dir;
    ojson kept = entry("gone.mid", "00:00:03:00");
    kept["count_in_bars"] = 4;
    kept["extra_end_bars"] = 3;
    kept["click_patterns"] = {{"7/8", "2, 2, 3"}};
    ojson file = ojson::object();
    file["cues"] = ojson::array({entry("a.mid", "00:00:02:00"), kept});
    write_cues_file(dir.path(), file);
    touch(dir / "a.mid");
    const std::string before = slurp(dir / CUES_FILENAME);
    LogCapture log;

    auto [data, changed] = synchronize_cues_with_directory(dir.path());

    // A missing file does not count as a change: its entry stays and the file is not written, and
    // only the log says so.
    EXPECT_FALSE(changed);
    EXPECT_TRUE(log.contains(
        "🔎 [Cue Manager] Sincronizando: 1 fichero(s) ausente(s); sus cues se conservan con sus "
        "ajustes."));
    EXPECT_EQ(slurp(dir / CUES_FILENAME), before);
    EXPECT_EQ(data["cues"], file["cues"]);

    // Back on disk, with a new file beside it: the list is sorted and saved,
    // the returning entry unchanged.
    touch(dir / "gone.mid");
    touch(dir / "b.mid");
    // The returning gone.mid and the new b.mid trigger a sort and a save. gone.mid sorts after
    // b.mid, and the kept entry comes back with every setting unchanged.
    synchronize_cues_with_directory(dir.path());
    EXPECT_EQ(read_cues_file(dir.path())["cues"],
              ojson::array({entry("a.mid", "00:00:02:00"), default_cue_entry("b.mid"), kept}));
}

TEST(Synchronize, EntriesOfOddShape_AreKeptAndSortedAsNameless) {
    TempDir dir;
    ojson numeric_name = {{"file_name", 7}};
    // Non-object items, a bare string, null, and an entry whose file_name is a number are all
    // kept.
    const ojson odd =
        ojson::array({42, "x.mid", nullptr, numeric_name, default_cue_entry("b.mid")});
    ojson file = ojson::object();
    file["cues"] = odd;
    write_cues_file(dir.path(), file);
    touch(dir / "a.mid");
    touch(dir / "b.mid");
    touch(dir / "x.mid");

    auto [data, changed] = synchronize_cues_with_directory(dir.path());

    EXPECT_TRUE(changed);
    // A bare string is not an entry: x.mid still gets one of its own.
    EXPECT_EQ(data["cues"],
              ojson::array({42, "x.mid", nullptr, numeric_name, default_cue_entry("a.mid"),
                            default_cue_entry("b.mid"), default_cue_entry("x.mid")}));
    EXPECT_EQ(read_cues_file(dir.path()), data);
}

TEST(Synchronize, NonAsciiNames_AreSortedByCodePointAndWrittenAsEscapes) {
    TempDir dir;
    // Non-ASCII names given as UTF-8 bytes, mixed with an upper-case and a lower-case ASCII name.
    for (const char* name : {"\xC3\xA9.mid", "z.mid", "\xF0\x9F\x8E\xB5.mid", "Z.mid"}) {
        touch(dir / name);
    }

    auto [data, changed] = synchronize_cues_with_directory(dir.path());

    EXPECT_TRUE(changed);
    // Sorting by code point puts "Z" (0x5A) before "z" (0x7A), and both before any non-ASCII name.
    EXPECT_EQ(names_of(data),
              (std::vector<std::string>{"Z.mid", "z.mid", "\xC3\xA9.mid", "\xF0\x9F\x8E\xB5.mid"}));
    const std::string text = slurp(dir / CUES_FILENAME);
    EXPECT_NE(text.find("\"file_name\": \"\\u00e9.mid\""), std::string::npos);
    EXPECT_NE(text.find("\"file_name\": \"\\ud83c\\udfb5.mid\""), std::string::npos);
    // Every byte of the written file is ASCII.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // The escaped names read back equal to the names on disk.
    EXPECT_FALSE(synchronize_cues_with_directory(dir.path()).second);
}

TEST(Synchronize, NameThatIsNotUtf8_IsIgnoredWithAMessage) {
    TempDir dir;
    touch(dir / "a.mid");
    touch(dir / "\xFF.mid");
    LogCapture log;

    auto [data, changed] = synchronize_cues_with_directory(dir.path());

    EXPECT_EQ(names_of(data), std::vector<std::string>{"a.mid"});
    EXPECT_TRUE(log.contains("Ignoring a MIDI file whose name is not valid UTF-8"));
    // The ignored name must not make every later sync report a change.
    EXPECT_FALSE(synchronize_cues_with_directory(dir.path()).second);
}

TEST(Synchronize, DirectoryThatCannotBeListed_ChangesNothing) {
    TempDir dir;
    const fs::path missing = dir / "no-such-project";
    LogCapture log;

    auto [data, changed] = synchronize_cues_with_directory(missing);

    // A directory that cannot be listed is reported in the log. Nothing is written, and the
    // directory is not created.
    EXPECT_FALSE(changed);
    EXPECT_EQ(names_of(data), std::vector<std::string>{});
    EXPECT_TRUE(log.contains("Cannot list the directory"));
    EXPECT_FALSE(fs::exists(missing));
}

TEST(AddCue, AppendsAtTheEndWithoutSortingAndRefusesDuplicates) {
    TempDir dir;
    ojson file = ojson::object();
    file["cues"] = ojson::array({entry("b.mid", "00:00:05:00")});
    write_cues_file(dir.path(), file);
    {
        LogCapture log;
        // Appended after b.mid without sorting. The save message comes before the "added" message.
        add_cue(dir.path(), "a.mid");
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"✅ Fichero 'cues.json' guardado exitosamente.",
                                            "➕ [Cue Manager] Añadido 'a.mid' a cues.json."}));
        EXPECT_EQ(names_of(read_cues_file(dir.path())),
                  (std::vector<std::string>{"b.mid", "a.mid"}));
    }
    const ino_t inode = inode_of(dir / CUES_FILENAME);
    LogCapture log;
    // A duplicate name is refused with an info line, and the file keeps its inode, so it is not
    // rewritten.
    add_cue(dir.path(), "b.mid");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "ℹ️ [Cue Manager] El cue 'b.mid' ya existe en cues.json. No se añade."});
    EXPECT_EQ(inode_of(dir / CUES_FILENAME), inode);
}

TEST(AddCue, WithoutFile_CreatesDefaultStructure) {
    TempDir dir;
    add_cue(dir.path(), "a.mid");
    ojson expected = ojson::object();
    expected["frame_rate"] = 24.0;
    expected["timecode_counting"] = "label";
    expected["drop_frame"] = false;
    expected["cues"] = ojson::array({default_cue_entry("a.mid")});
    EXPECT_EQ(read_cues_file(dir.path()), expected);
}

TEST(RemoveCue, DropsEveryEntryOfTheFileAndWritesOnlyWhenSomethingWasDropped) {
    TempDir dir;
    ojson file = ojson::object();
    // Both a.mid entries must go.
    file["cues"] = ojson::array({entry("a.mid", "00:00:01:00"), entry("b.mid", "00:00:00:00"),
                                 entry("a.mid", "00:00:09:00")});
    write_cues_file(dir.path(), file);
    {
        LogCapture log;
        remove_cue(dir.path(), "a.mid");
        EXPECT_TRUE(log.contains("➖ [Cue Manager] Eliminado 'a.mid' de cues.json."));
        EXPECT_EQ(names_of(read_cues_file(dir.path())), std::vector<std::string>{"b.mid"});
    }
    const ino_t inode = inode_of(dir / CUES_FILENAME);
    LogCapture log;
    // A second removal finds nothing, logs nothing and writes nothing.
    remove_cue(dir.path(), "a.mid");
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    EXPECT_EQ(inode_of(dir / CUES_FILENAME), inode);

    TempDir empty;
    // Removing from a directory with no cues.json does not create one.
    remove_cue(empty.path(), "a.mid");
    EXPECT_TRUE(listing(empty.path()).empty());
}

// A hand-edited or damaged file is read as the default structure and is never
// written over: the user's text stays until it parses again.
TEST(BadProjectFile, IsReadTolerantlyAndNeverWrittenOver) {
    struct Case {
        const char* label;
        std::string content;
        // The expected problem is a prefix. Parse errors give a line and column, and structural
        // checks name the offending key.
        const char* problem;  // what read_project_file says
    };
    const Case cases[] = {
        {"unparsable", "{\"cues\": [", "line 1, column 11: "},
        {"missing comma", "{\n    \"frame_rate\": 24.0\n    \"cues\": []\n}",
         "line 3, column 10: expected ',' or '}'"},
        {"empty", "", "line 1, column 1: "},
        {"invalid UTF-8", "{\"cues\": [\"\xFF\"]}", "line 1, column 12: "},
        {"top-level array", "[1, 2]", "the top level is a JSON array, not an object"},
        {"top-level string", "\"a.mid\"", "the top level is a JSON string, not an object"},
        {"cues not a list", "{\"frame_rate\": 24.0, \"cues\": \"a.mid\"}", "'cues' is not a list"},
        {"cues an object", "{\"cues\": {\"file_name\": \"a.mid\"}}", "'cues' is not a list"},
        {"frame rate a text", "{\"frame_rate\": \"fast\", \"cues\": []}",
         "'frame_rate' is not a number"},
        {"map a text", "{\"cues\": [], \"overlay_states\": \"all\"}",
         "'overlay_states' is not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_text(dir / CUES_FILENAME, c.content);
        write_text(dir / "new.mid", "x");
        LogCapture log;

        const ProjectFileRead read = read_project_file(dir.path());
        // The bytes are kept exactly as they were on disk.
        EXPECT_EQ(read.kind, ProjectFileRead::broken);
        EXPECT_TRUE(read.problem.starts_with(c.problem)) << read.problem;
        EXPECT_EQ(read.bytes, c.content);

        // load_cues falls back to an object with an empty cue list and logs the problem, while the
        // broken file stays on disk.
        const ojson loaded = load_cues(dir.path());
        EXPECT_TRUE(loaded.is_object());
        EXPECT_TRUE(cue_list(loaded).empty());
        EXPECT_TRUE(log.contains("Error al cargar cues.json: " + read.problem)) << log.joined();

        // Every writer leaves the file alone and says why.
        add_cue(dir.path(), "new.mid");
        synchronize_cues_with_directory(dir.path());
        EXPECT_FALSE(save_cues(dir.path(), default_cue_entry("x.mid")));
        EXPECT_EQ(slurp(dir / CUES_FILENAME), c.content);
        EXPECT_TRUE(log.contains("❌ Error al guardar cues.json: the file on disk cannot be read (" +
                                 read.problem + "); nothing is written until it is fixed."))
            << log.joined();
        EXPECT_FALSE(log.contains("➕"));
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"cues.json", "new.mid"}));

        // Once it parses again, the writers work again.
        write_text(dir / CUES_FILENAME, "{\"cues\": []}");
        add_cue(dir.path(), "new.mid");
        EXPECT_EQ(names_of(read_cues_file(dir.path())), std::vector<std::string>{"new.mid"});
    }
}

TEST(SaveCues, FailedWrite_IsReportedAndLeavesNoTemporaryFile) {
    TempDir dir;
    // A directory sits at the file's path.
    fs::create_directory(dir / CUES_FILENAME);  // rename onto it must fail
    LogCapture log;

    add_cue(dir.path(), "a.mid");

    EXPECT_TRUE(log.contains("❌ Error al guardar cues.json: ")) << log.joined();
    EXPECT_FALSE(log.contains("➕"));
    EXPECT_FALSE(log.contains("guardado exitosamente"));
    // The temporary file is removed after the failed write.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"cues.json"});
}

TEST(SaveCues, RefusesAStructureThatIsNotAnObject) {
    TempDir dir;
    LogCapture log;
    // save_cues returns false for a non-object and creates nothing.
    EXPECT_FALSE(save_cues(dir.path(), ojson::array({1})));
    EXPECT_TRUE(log.contains("❌ Error al guardar cues.json: "));
    EXPECT_TRUE(listing(dir.path()).empty());
}

}  // namespace
}  // namespace tactline

// The state store at start-up: activation, the runtime and age tests, the boot
// guard, blob collection, and the commands that read or reset it.
#include <gtest/gtest.h>

#include "core/content_hash.h"
#include "core/log.h"
#include "ota/ota.h"
#include "platform/fake_shell.h"
#include "support/temp_dir.h"

namespace nomlark::ota {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Fixture for starts of the update store. Each test gets its own temporary folder, a fake OS whose
// data and temp folders lie inside it, and a build config, so every start() in one test reads and
// writes the same state folder, as successive launches would.
class OtaStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store lives under the data folder, then config.identifier, then ota; dir() builds that
    // path by hand, so the two must change together.
    os.data_dir = tmp / "data";
    os.temp = tmp / "tmp";
    config.version = "1.0.2+4";
    config.identifier = "com.zentiq.nomlark.desktop";
  }

  fs::path dir() const { return tmp / "data" / "com.zentiq.nomlark.desktop" / "ota"; }
  // Each call makes a new Ota from the same fake OS, config and embedded build, standing for a
  // fresh launch that reads whatever earlier starts left on disk.
  std::unique_ptr<Ota> start() { return init_ota(os, config, embedded_build()); }

  // An update whose index.html is a blob in the store and whose app.js is embedded.
  Update update(const std::string& id, const std::string& created_at = "2025-04-01T00:00:00.000Z",
                const std::string& runtime = "1.0.2") {
    // The page holds the id, so each id gets its own content hash and so its own blob; no two
    // updates made here share an index.html blob, which the collection tests rely on.
    const std::string page = "<html>" + id + "</html>";
    const std::string hash = content_hash(page);
    write_file(dir() / "blobs" / hash, page);
    // Only index.html is a blob; app.js is flagged embedded and hashed from the embedded build's
    // copy, so nothing is written for it. The number 3 is what ota_running later reports.
    return Update{id, created_at, runtime, 3,
                  {{"index.html", {hash, false}}, {"assets/app.js", {content_hash(*embedded_build().get("assets/app.js")), true}}}};
  }

  void write_state(const Saved& saved) { write_file(dir() / "state.json", saved_json(saved)); }
  Saved state_on_disk() const {
    // A record that does not parse fails the calling test here and yields a default Saved, so the
    // caller's own comparison still runs and shows its difference.
    auto saved = parse_saved(read_file(dir() / "state.json"));
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : Saved{};
  }
  static std::optional<std::string> served_id(Ota& ota) {
    // Reduces the published build to its id under the read accessor; nullopt means the embedded
    // build is being served.
    return ota.served_build->read([](const std::optional<Update>& u) { return u ? std::optional(u->id) : std::nullopt; });
  }

  testing::TempDir tmp;
  platform::FakeOs os;
  BuildConfig config;
};

TEST_F(OtaStart, FirstStartCreatesTheFolderAndAnEmptyRecord) {
  auto ota = start();
  EXPECT_EQ(ota->dir, dir());
  EXPECT_TRUE(fs::is_directory(dir() / "blobs"));
  // With no file yet, the record written has an empty installation id, no updates and a count of
  // zero, in exactly this serialised form.
  EXPECT_EQ(read_file(dir() / "state.json"),
            R"({"installation_id":"","current":null,"pending":null,"boot_attempts":0})");
  // Saving goes through state.tmp (see SaveState below), which must not be left behind.
  EXPECT_FALSE(fs::exists(dir() / "state.tmp"));
  EXPECT_EQ(ota->runtime_version, "1.0.2");
  EXPECT_EQ(ota->built_at, "2025-03-02T10:00:00.000Z");
  EXPECT_EQ(ota_running(*ota), nullptr);
}

TEST_F(OtaStart, UsesTheTempFolderWithoutAnAppDataFolder) {
  // Without a data folder the store falls back to a fixed folder inside the temp folder, with no
  // identifier level in the path.
  os.data_dir.reset();
  auto ota = start();
  EXPECT_EQ(ota->dir, tmp / "tmp" / "nomlark-ota");
  EXPECT_TRUE(fs::exists(tmp / "tmp" / "nomlark-ota" / "state.json"));
}

TEST_F(OtaStart, DecidesWhatToServeFromTheSavedRecord) {
  const std::string built = "2025-03-02T10:00:00.000Z";
  // Each case gives the record before a start, the id the start must serve (none for the embedded
  // build), the boot count it must leave and the exact log lines.
  const struct {
    const char* name;
    Saved before;
    std::optional<std::string> served;
    uint32_t attempts;
    std::vector<std::string> logs;
  } cases[] = {
      {"pending is activated", {"id", update("old"), update("new"), 2}, "new", 1,
       {"info|ota|[ota] activating pending update new"}},
      {"first start of the current update", {"id", update("cur"), std::nullopt, 0}, "cur", 1, {}},
      {"second start", {"id", update("cur"), std::nullopt, 1}, "cur", 2, {}},
      {"third start without confirmation", {"id", update("cur"), std::nullopt, 2}, std::nullopt, 0,
       {"warning|ota|[ota] boot loop guard tripped; back to the embedded build"}},
      {"count at its maximum does not wrap", {"id", update("cur"), std::nullopt, 4294967295u}, std::nullopt, 0,
       {"warning|ota|[ota] boot loop guard tripped; back to the embedded build"}},
      {"built for another runtime", {"id", update("cur", built, "1.0.1"), std::nullopt, 1}, std::nullopt, 0,
       {"info|ota|[ota] runtime version changed; dropping cur"}},
      {"older than the embedded build within the second before", {"id", update("cur", "2025-03-02T09:59:59.999Z"), std::nullopt, 0},
       std::nullopt, 0, {"info|ota|[ota] cur predates this build; dropping it"}},
      {"same second as the embedded build", {"id", update("cur", "2025-03-02T10:00:00.999Z"), std::nullopt, 0}, "cur", 1, {}},
      {"pending for another runtime is activated, then dropped", {"id", std::nullopt, update("new", built, "2.0.0"), 0},
       std::nullopt, 0,
       {"info|ota|[ota] activating pending update new", "info|ota|[ota] runtime version changed; dropping new"}},
      {"nothing saved", {"id", std::nullopt, std::nullopt, 5}, std::nullopt, 0, {}},
  };
  // Reading the cases: pending {old, new, 2} activates new, its count starts over and the start
  // counts one boot, leaving 1. A saved count of 0 or 1 rises by one; at 2, or at the 32-bit
  // maximum, the guard trips instead, current is dropped and the count set to 0. A created_at 1 ms
  // before built_at is dropped; one 999 ms after it is kept. A pending update for another runtime
  // is activated first, then dropped by the runtime test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_state(c.before);
    // Opened before the start so every line the start logs is caught; the comparison below also
    // fails on any extra line.
    log::Capture capture;
    auto ota = start();

    EXPECT_EQ(served_id(*ota), c.served);
    // One rule gives the expected record for every case: a pending update moves into current,
    // current is cleared when nothing is served, and the count is the table's; so "nothing saved"
    // turns a count of 5 into 0.
    Saved expected = c.before;
    if (expected.pending) expected.current = std::move(expected.pending);
    expected.pending.reset();
    if (!c.served) expected.current.reset();
    expected.boot_attempts = c.attempts;
    EXPECT_EQ(state_on_disk(), expected);
    // The start must leave the record in memory and the one on disk agreeing.
    auto in_memory = ota->state.copy();
    ASSERT_TRUE(in_memory);
    EXPECT_EQ(*in_memory, expected);
    EXPECT_EQ(capture.lines(), c.logs);
  }
}

TEST_F(OtaStart, ReadsAndRepairsImperfectStateFiles) {
  const struct {
    const char* name;
    std::string text;
    Saved after;
  } cases[] = {
      {"only the required members", R"({"installation_id":"abc","boot_attempts":0})", {"abc", std::nullopt, std::nullopt, 0}},
      {"not JSON", "{\"installation_id\":", {}},
      {"empty file", "", {}},
      {"a member missing", R"({"installation_id":"abc","current":null})", {}},
      {"a member of the wrong type", R"({"installation_id":"abc","boot_attempts":"1"})", {}},
      {"a number beyond a double", R"({"installation_id":"abc","boot_attempts":1e999999})", {}},
      {"an update id with a line break",
       R"({"installation_id":"abc","boot_attempts":0,"current":{"id":"u\r\nx-injected: 1","created_at":"c",)"
       R"("runtime_version":"1.0.2","files":{}}})",
       {}},
      {"a pending id with a space", R"({"installation_id":"abc","boot_attempts":0,"pending":{"id":"u 1","created_at":"c",)"
       R"("runtime_version":"1.0.2","files":{}}})", {}},
      {"an update without files", R"({"installation_id":"abc","boot_attempts":1,"current":{"id":"u","created_at":"c","runtime_version":"1.0.2"}})", {}},
  };
  // Every case must start on the embedded build, leave c.after on disk and log nothing. A record
  // that does not parse, lacks a required member, has a wrong type or an out-of-range number,
  // names an update id with a space or line break, or has an update without files is replaced
  // whole by a default record; one with only installation_id and boot_attempts is kept as it is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir() / "state.json", c.text);
    log::Capture capture;
    auto ota = start();
    EXPECT_EQ(served_id(*ota), std::nullopt);
    EXPECT_EQ(state_on_disk(), c.after);
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST_F(OtaStart, ThreeStartsWithoutConfirmationFallBackToTheEmbeddedBuild) {
  write_state({"id", std::nullopt, update("u1"), 0});
  log::Capture capture;
  // The first start activates u1 and counts 1; the second counts 2.
  EXPECT_EQ(served_id(*start()), "u1");
  EXPECT_EQ(served_id(*start()), "u1");
  EXPECT_EQ(state_on_disk().boot_attempts, 2u);
  // With 2 saved, the third unconfirmed start trips the guard and serves the embedded build.
  EXPECT_EQ(served_id(*start()), std::nullopt);
  EXPECT_TRUE(capture.contains("warning|ota|[ota] boot loop guard tripped; back to the embedded build"));
  // The guard cleared current, so a further start stays on the embedded build with a clean record.
  EXPECT_EQ(served_id(*start()), std::nullopt);
  EXPECT_EQ(state_on_disk(), (Saved{"id", std::nullopt, std::nullopt, 0}));
  // Its blob went with it.
  EXPECT_TRUE(fs::is_empty(dir() / "blobs"));
}

TEST_F(OtaStart, ConfirmedStartsKeepServingTheUpdate) {
  write_state({"id", std::nullopt, update("u1"), 0});
  // Each start counts one boot, 0 to 1, and ota_boot_ok writes it back to 0, so the guard never
  // sees 2 however many confirmed starts follow.
  for (int i = 0; i < 5; ++i) {
    auto ota = start();
    ASSERT_EQ(served_id(*ota), "u1") << "start " << i;
    EXPECT_EQ(state_on_disk().boot_attempts, 1u);
    ota_boot_ok(*ota);
    EXPECT_EQ(state_on_disk().boot_attempts, 0u);
  }
}

TEST_F(OtaStart, RewritesTheRecordOnlyWhenTheStartChangesIt) {
  // An hour back, any rewrite during start() shows as a changed time even where the clock is
  // coarse.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const std::vector<std::pair<Saved, bool>> cases = {
      {{"id", std::nullopt, std::nullopt, 0}, false},
      // A start of a served update counts a boot.
      {{"id", std::nullopt, update("u1"), 0}, true},
      {{"id", update("u2"), std::nullopt, 0}, true},
  };
  for (const auto& [before, rewritten] : cases) {
    write_state(before);
    fs::last_write_time(dir() / "state.json", an_hour_ago);
    // As the file system keeps it: Windows keeps a time in steps of 100 ns.
    const auto kept = fs::last_write_time(dir() / "state.json");
    start();
    // A record with nothing to serve and a count of 0 needs no change and is left alone; a pending
    // update moves into current and a served one counts a boot, so those are rewritten.
    EXPECT_EQ(fs::last_write_time(dir() / "state.json") != kept, rewritten) << saved_json(before);
  }
}

TEST_F(OtaStart, BootOkRewritesTheStateOnlyWhenTheCountChanges) {
  write_state({"id", std::nullopt, std::nullopt, 0});
  auto ota = start();
  // With the file gone, any write by ota_boot_ok would bring it back; the count is already 0, so
  // no write may happen.
  fs::remove(dir() / "state.json");
  ota_boot_ok(*ota);
  EXPECT_FALSE(fs::exists(dir() / "state.json"));
}

TEST_F(OtaStart, CollectsEveryBlobNoUpdateNames) {
  // Runtime 0.9.0 differs from the build's 1.0.2, so the start drops this update and its blob is
  // no longer named by any update.
  const Update dropped = update("old", "2025-04-01T00:00:00.000Z", "0.9.0");
  write_state({"id", dropped, std::nullopt, 0});
  const auto blobs = dir() / "blobs";
  const std::string orphan = content_hash("orphan");
  write_file(blobs / "notes.txt", "stray");
  write_file(blobs / orphan, "orphan");
  write_file(blobs / (orphan + ".tmp"), "a write cut short");
  fs::create_directories(blobs / "folder");

  start();  // drops `old` for its runtime
  // Collection deletes every file no kept update names, whatever its name looks like: a stray
  // name, a valid hash and an unfinished .tmp alike.
  EXPECT_FALSE(fs::exists(blobs / dropped.files.at("index.html").hash));
  EXPECT_FALSE(fs::exists(blobs / "notes.txt"));
  EXPECT_FALSE(fs::exists(blobs / orphan));
  EXPECT_FALSE(fs::exists(blobs / (orphan + ".tmp")));
  EXPECT_TRUE(fs::is_directory(blobs / "folder"));  // only files are deleted

  write_state({"id", update("cur"), std::nullopt, 0});
  auto ota = start();
  const Update staged = update("next");
  (void)ota->state.with([&](Saved& s) { s.pending = staged; });
  write_file(blobs / "junk", "x");
  // The pending update here exists only through state.with after the start, and collection must
  // keep its blob as well as current's.
  collect_blobs(*ota);
  EXPECT_TRUE(fs::exists(blobs / update("cur").files.at("index.html").hash));
  EXPECT_TRUE(fs::exists(blobs / staged.files.at("index.html").hash));
  EXPECT_FALSE(fs::exists(blobs / "junk"));
}

// A file name that is no text: on Windows a lone surrogate, elsewhere bytes
// that are no UTF-8.
fs::path name_that_is_no_text() {
  // Chosen at compile time by the path's character type, so only the constructor for this system's
  // kind of name is compiled.
  if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
    return fs::path(std::wstring{static_cast<wchar_t>(0xD800), L'x'});
  } else {
    return fs::path(std::string("\xff\xfex"));
  }
}

// Someone else's file in the blob store, whose name is no text, must not
// stop every start.
TEST_F(OtaStart, AFileNameThatIsNoTextStopsNoStart) {
  const auto blobs = dir() / "blobs";
  fs::create_directories(blobs);
  const auto odd = blobs / name_that_is_no_text();
  write_file(odd, "someone else's");
  // Where the system refuses or alters such a name, no such file exists and there is nothing to
  // show, so the test is skipped rather than failed.
  if (!fs::exists(odd)) GTEST_SKIP() << "this system makes no such file name";
  const Update kept = update("cur");
  write_state({"id", kept, std::nullopt, 0});
  const std::string orphan = content_hash("orphan");
  write_file(blobs / orphan, "orphan");

  // The sweep must carry on past the odd name: the kept blob stays, the orphan goes, and the start
  // completes and reports cur.
  auto ota = start();
  EXPECT_TRUE(fs::exists(blobs / kept.files.at("index.html").hash));
  EXPECT_FALSE(fs::exists(blobs / orphan));
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "cur"}, {"number", 3}}));
}

TEST_F(OtaStart, RunningReportsTheServedBuildOnly) {
  Update current = update("cur");
  // 41 tells this report apart from the fixture's default number of 3.
  current.number = 41;
  write_state({"id", current, std::nullopt, 0});
  auto ota = start();
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "cur"}, {"number", 41}}));

  // A change of the saved record alone does not change what is served.
  (void)ota->state.with([](Saved& s) { s.current.reset(); });
  // ota_running reads served_build, not the saved record.
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "cur"}, {"number", 41}}));

  current.number.reset();
  ota->served_build->store(current);
  // An update without a number is reported with a null number rather than with the member left
  // out.
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "cur"}, {"number", nullptr}}));
}

TEST_F(OtaStart, ApplyPublishesThePendingUpdateAndCollectsTheOldOne) {
  const Update old = update("old");
  write_state({"id", old, std::nullopt, 0});
  auto ota = start();
  const Update next = update("next");
  (void)ota->state.with([&](Saved& s) { s.pending = next; });

  // Applying moves pending into current, publishes it, saves the record with a count of 0 and
  // collects the old update's blob.
  apply_update(*ota);
  EXPECT_EQ(served_id(*ota), "next");
  EXPECT_EQ(state_on_disk(), (Saved{"id", next, std::nullopt, 0}));
  EXPECT_FALSE(fs::exists(dir() / "blobs" / old.files.at("index.html").hash));
  EXPECT_TRUE(fs::exists(dir() / "blobs" / next.files.at("index.html").hash));

  // Nothing pending: the current update is published again and the count reset.
  (void)ota->state.with([&](Saved& s) { s.boot_attempts = 2; });
  // With nothing pending, applying republishes current and resets the count from 2 to 0.
  ota_apply(*ota);
  EXPECT_EQ(served_id(*ota), "next");
  EXPECT_EQ(state_on_disk().boot_attempts, 0u);

  // Nothing at all: the embedded build.
  (void)ota->state.with([&](Saved& s) { s.current.reset(); });
  // With no current update either, the embedded build is published and the record holds no update.
  ota_apply(*ota);
  EXPECT_EQ(served_id(*ota), std::nullopt);
  EXPECT_EQ(state_on_disk(), (Saved{"id", std::nullopt, std::nullopt, 0}));
}

TEST_F(OtaStart, KeepsWorkingWhenTheStateCannotBeWritten) {
  write_state({"id", update("cur"), std::nullopt, 1});
  // A folder in the way of the temporary file makes every save fail.
  fs::create_directories(dir() / "state.tmp");
  // A failed save does not stop the start: it serves what it read.
  auto ota = start();
  EXPECT_EQ(served_id(*ota), "cur");
  EXPECT_EQ(state_on_disk().boot_attempts, 1u);  // the old file stays whole
  // The confirmation still lands in memory, 1 to 0, while the file keeps the count it had before
  // the start.
  ota_boot_ok(*ota);
  auto in_memory = ota->state.copy();
  ASSERT_TRUE(in_memory);
  EXPECT_EQ(in_memory->boot_attempts, 0u);
  EXPECT_EQ(parse_saved(read_file(dir() / "state.json"))->boot_attempts, 1u);
}

TEST(SaveState, ReplacesTheFileThroughStateTmp) {
  testing::TempDir tmp;
  write_file(tmp / "state.json", "old");
  write_file(tmp / "state.tmp", "left by a crash");
  const Saved saved{"abc", std::nullopt, std::nullopt, 4};
  // A stale state.tmp does not block the save: it is overwritten and gone afterwards.
  ASSERT_TRUE(save_state(tmp.path(), saved));
  EXPECT_EQ(read_file(tmp / "state.json"), saved_json(saved));
  EXPECT_FALSE(fs::exists(tmp / "state.tmp"));

  // In a folder that does not exist state.tmp cannot be created, so the save returns an error.
  auto failed = save_state(tmp / "missing", saved);
  ASSERT_FALSE(failed);
  // The reason is the system's own text, which differs between systems.
  const std::string prefix = "cannot create state.tmp: ";
  EXPECT_TRUE(failed.error().starts_with(prefix) && failed.error().size() > prefix.size()) << failed.error();
}

}  // namespace
}  // namespace nomlark::ota

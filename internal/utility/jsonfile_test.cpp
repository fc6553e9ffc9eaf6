#include "internal/utility/jsonfile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "platform/utf8_path.h"

namespace utility {
namespace {

namespace fs = std::filesystem;

// A fresh, empty directory for each test, removed afterwards.
class JSONFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("jsonfile_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string Write(const std::string& name, const std::string& content) const {
    std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(JSONFileTest, ReadsATableOfStrings) {
  std::string path = Write("t.json", R"( {"a":"1", "empty":"", "u":"\u00e9\u003c"} )");
  auto table = ReadJSONFile(path);
  ASSERT_TRUE(table.ok()) << table.error().message();
  EXPECT_EQ(*table, (StringTable{{"a", "1"}, {"empty", ""}, {"u", "\xC3\xA9<"}}));

  auto empty = GetKeyFromJSONFile(path, "empty");
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(*GetKeyFromJSONFile(path, "a"), "1");

  auto missing = GetKeyFromJSONFile(path, "b");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "key b doesn't exists at " + path);
}

TEST_F(JSONFileTest, MissingFile) {
  std::string path = Path("absent.json");
  std::string cause = "open " + path + ": no such file or directory";

  auto table = ReadJSONFile(path);
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().message(), "error reading file " + path + " :" + cause);
  ASSERT_NE(table.error().cause(), nullptr);
  EXPECT_EQ(table.error().cause()->message(), cause);

  auto value = GetKeyFromJSONFile(path, "a");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(),
            "error reading json file " + path + " :error reading file " + path + " :" + cause);
  ASSERT_NE(value.error().cause(), nullptr);
  EXPECT_EQ(value.error().cause()->message(), table.error().message());
}

TEST_F(JSONFileTest, AnythingButAnObjectOfStringsIsUnreadable) {
  struct Case {
    const char* content;
    const char* cause;  // nullptr: the parser's own description
  } cases[] = {
      {R"({"a":1})", R"(json: cannot unmarshal number into string member "a")"},
      {R"({"a":"x","b":{"c":"d"}})", R"(json: cannot unmarshal object into string member "b")"},
      {R"({"a":["x"]})", R"(json: cannot unmarshal array into string member "a")"},
      {R"({"a":null})", R"(json: cannot unmarshal null into string member "a")"},
      {R"({"a":true})", R"(json: cannot unmarshal boolean into string member "a")"},
      {R"(["a"])", "json: cannot unmarshal array into an object of strings"},
      {R"("a")", "json: cannot unmarshal string into an object of strings"},
      {"null", "json: cannot unmarshal null into an object of strings"},
      // A number beyond a double's range is an error of the text, not an exception that escapes.
      {R"({"a":"b","n":1e999})", "json: number overflow parsing '1e999'"},
      {"", nullptr},
      {R"({"a":"b"} x)", nullptr},
      {R"({"a":"b",})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = Write("bad.json", c.content);
    auto table = ReadJSONFile(path);
    ASSERT_FALSE(table.ok());
    const std::string prefix = "error unmarshaling data " + path + " :";
    EXPECT_EQ(table.error().message().rfind(prefix, 0), 0u) << table.error().message();
    ASSERT_NE(table.error().cause(), nullptr);
    if (c.cause != nullptr) {
      EXPECT_EQ(table.error().cause()->message(), c.cause);
    } else {
      EXPECT_EQ(table.error().cause()->message().rfind("json: ", 0), 0u);
    }
    EXPECT_EQ(table.error().message(), prefix + table.error().cause()->message());
    EXPECT_FALSE(GetKeyFromJSONFile(path, "a").ok());
  }
}

TEST_F(JSONFileTest, SavesOneCompactSortedEscapedLine) {
  std::string path = Path("datadog_config.json");
  ASSERT_FALSE(SaveJSONFile(path, {{"datadogClientToken", "pub0123abc"}}));
  EXPECT_EQ(Contents(path), "{\"datadogClientToken\":\"pub0123abc\"}\n");

  ASSERT_FALSE(SaveJSONFile(path, {{"z", "<a&b>"}, {"a", "x\"y"}, {"M", ""}}));
  EXPECT_EQ(Contents(path), R"({"M":"","a":"x\"y","z":"\u003ca\u0026b\u003e"})"
                            "\n");

  ASSERT_FALSE(SaveJSONFile(path, {}));
  EXPECT_EQ(Contents(path), "{}\n");  // the longer earlier content is truncated
}

TEST_F(JSONFileTest, SaveCreatesMissingDirectoriesAndReadsBack) {
  std::string path = (dir_ / "a" / "b" / "c" / "t.json").string();
  StringTable table{{"datadogClientToken", "tok"}, {"other", "<&>"}};
  ASSERT_FALSE(SaveJSONFile(path, table));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));
  auto back = ReadJSONFile(path);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, table);
}

// Settings paths come from the environment and may name any folder (REMOTEASSISTCONFIGPATH):
// on Windows they must reach the file system as UTF-16, not in the ANSI code page.
TEST_F(JSONFileTest, ReadsAndWritesUnderANameBeyondASCII) {
  const std::string folder = "Donn\xC3\xA9" "es \xE2\x9C\x93 \xE8\xA8\xAD\xE5\xAE\x9A";  // "Données ✓ 設定"
  fs::path wide_folder = dir_ / platform::PathFromUtf8(folder);
  std::string path = platform::Utf8FromPath(wide_folder / "remoteAssistConfig.json");
  StringTable table{{"remoteAssistApiUrl", "https://ra.example/"}};
  ASSERT_FALSE(SaveJSONFile(path, table));
  // The file lies in the folder of that very name.
  EXPECT_TRUE(fs::is_regular_file(wide_folder / "remoteAssistConfig.json"));

  std::ofstream(wide_folder / "written by another.json", std::ios::binary) << R"({"datadogEnv":"eu"})";
  auto read = ReadJSONFile(platform::Utf8FromPath(wide_folder / "written by another.json"));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, (StringTable{{"datadogEnv", "eu"}}));
  auto back = ReadJSONFile(path);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, table);
}

TEST_F(JSONFileTest, SaveFailures) {
  std::string file = Write("plain", "x");
  std::string under_file = (fs::path(file) / "sub" / "t.json").string();
  std::string dir = (fs::path(file) / "sub").string();
  auto err = SaveJSONFile(under_file, {{"a", "b"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message().rfind("error creating directory " + dir + " :mkdir " + file + ": ", 0),
            0u)
      << err->message();
  ASSERT_NE(err->cause(), nullptr);

  std::string is_dir = Path("adir");
  fs::create_directory(is_dir);
  err = SaveJSONFile(is_dir, {{"a", "b"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message().rfind("error creating file " + is_dir + " :remove " + is_dir + ": ", 0),
            0u)
      << err->message();
  EXPECT_TRUE(fs::is_directory(is_dir)) << "a folder in the way is left as it is";
  ASSERT_NE(err->cause(), nullptr);
}

}  // namespace
}  // namespace utility

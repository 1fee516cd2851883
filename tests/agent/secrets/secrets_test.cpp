#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tc_agent/secrets/content.hpp"
#include "tc_agent/secrets/names.hpp"

namespace secrets = tc_agent::secrets;

namespace {

struct NameCase {
    const char* name;
    bool secret_name;
    bool by_name;
};

TEST(SecretNames, NameRulesAndTheirExceptions) {
    const NameCase cases[] = {
        {"id_rsa", true, true},
        {"ID_ED25519", true, true},
        {"id_ecdsa", true, true},
        {".env", true, true},
        {".env.local", true, true},
        {"known_hosts", true, true},
        {"credentials", true, true},
        {".npmrc", true, true},
        {"vault.KDBX", true, true},
        {"server.pem", true, true},
        {"backup.1pux", true, true},
        {"id_rsa.pub", false, false},
        {".envrc", false, true},
        {".PgPass", false, true},
        {".pgpass.bak", false, false},
        {".htpasswd", false, true},
        {".git-credentials", false, true},
        {"my_passwords.txt", true, true},
        {"Recovery-Codes.pdf", true, true},
        {"bank logins.xlsx", true, true},
        {"team.2FA.codes.txt", true, true},
        {"seed phrase.txt", true, true},
        {"Über-secrets.md", true, true},
        {"MyPasswords.txt", false, false},
        {"password_reset.py", true, false},
        {"deploy.key", true, true},
        {"deploy.key.ts", false, false},
        {"notes.txt", false, false},
        {"passwords", true, true},
        // Unicode word boundaries: a letter before "secrets" joins it into one word.
        {"Ésecrets.txt", false, false},
        {"budget.xlsx", false, false},
        // Letter case of any kind, and Unicode's own: a long s and the Kelvin sign fold to s and k.
        {"My.PASS.WORD.txt", true, true},
        {"PRIVATE KEYS.txt", true, true},
        {"a.Keystore", true, true},
        {".ENV.prod", true, true},
        {"\xC5\xBF" "ecrets.txt", true, true},
        {"\xE2\x84\xAA" "eychain.txt", true, true},
        {"seeds.txt", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secrets::secret_name(c.name), c.secret_name) << c.name;
        EXPECT_EQ(secrets::by_name(c.name), c.by_name) << c.name;
    }
}

TEST(SecretNames, NamesThatAreNotUtf8AreStillJudged) {
    EXPECT_TRUE(secrets::secret_name("old\xff passwords.txt"));
    EXPECT_FALSE(secrets::secret_name("photo\xff.jpg"));
}

TEST(Extensions, LastDotOfTheFileNameLowerCased) {
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"Report.XLSX", "xlsx"},   {"/home/a/Report.XLSX", "xlsx"}, {"archive.tar.gz", "gz"},
        {".env", ""},              {".env.local", "local"},         {"..env", "env"},
        {"noext", ""},             {"dir.d/file", ""},              {"trailing.", ""},
        {"caf\xe9.T\xffXT", "t\xef\xbf\xbdxt"},
    };
    for (const auto& c : cases) EXPECT_EQ(secrets::ext(c.path), c.ext) << c.path;
    EXPECT_TRUE(secrets::is_code("App.TSX"));
    EXPECT_TRUE(secrets::is_code("src/main.c"));
    EXPECT_TRUE(secrets::is_code("run.sh"));
    EXPECT_FALSE(secrets::is_code("notes.txt"));
    EXPECT_FALSE(secrets::is_code("Makefile"));
}

struct TextCase {
    const char* what;
    const char* name;
    std::string text;
    bool secret;
};

TEST(SecretContent, PasswordLines) {
    const TextCase cases[] = {
        {"two assignments", "notes.txt", "password: a1\npin = 1234\n", true},
        {"one assignment alone", "notes.txt", "password: a1\nsee you\n", false},
        {"one assignment and an account word", "notes.txt", "Email: me@example.com\npwd=a1\n", true},
        {"account word is a whole word", "notes.txt", "emails\npwd=a1\n", false},
        {"two on one line count once", "notes.txt", "password: a pin: b\n", false},
        {"crlf lines", "notes.txt", "password: a\r\npasscode= b\r\n", true},
        {"sentence with a digit", "notes.txt", "the password is hunter2\nthe passwd is x9\n", true},
        {"sentence without a digit", "notes.txt", "the password is hunter\nthe password is secret\n", false},
        {"sentence without is", "notes.txt", "password hunter2\nuser bob\n", true},
        {"letter case ignored", "notes.txt", "My PASSWORD IS Hunter2\nshop / PASS Abc\n", true},
        {"slash form", "notes.txt", "bank / password abc\nshop /pass defg\n", true},
        {"slash form too short", "notes.txt", "a / pass ab\nb / pass cd\n", false},
        {"longer words do not count", "notes.txt", "passwordless: x\npasswords: y\n", false},
        // With Unicode word rules a letter such as é joins the following word.
        {"letter before the word", "notes.txt", "épassword: x\népin = 1\n", false},
        {"non-ascii space", "notes.txt", "password\u00a0: x\npin\u2003= 1\n", true},
        {"assignment spread over lines does not count", "notes.txt", "password\n: x\npin\n= 1\n", false},
        {"json never holds passwords by lines", "config.json", "{\"password\": \"x\",\n\"pin\": \"1\"}", false},
        {"code never holds passwords by lines", "app.py", "password = 1\npin = 2\n", false},
        {"no extension", "README", "password: a\npin: b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(secrets::in_text(c.name, c.text), c.secret) << c.what;
}

TEST(SecretContent, KeyForms) {
    const std::string upper16 = "ABCDEFGHIJKLMNOP";
    const std::string alnum30 = "aB3dE6gH9jK2mN5pQ8sT1vW4yZ7bC0";
    const TextCase cases[] = {
        {"pem rsa", "a.txt", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", true},
        {"pem plain", "a.txt", "-----BEGIN PRIVATE KEY-----", true},
        {"pem two words", "a.txt", "x -----BEGIN ENCRYPTED OPENSSH PRIVATE KEY-----", true},
        {"pem public", "a.txt", "-----BEGIN PUBLIC KEY-----", false},
        {"pem lower case", "a.txt", "-----begin rsa private key-----", false},
        {"access key id", "a.txt", "id=AKIA" + upper16 + ";", true},
        {"access key id glued on", "a.txt", "xAKIA" + upper16, false},
        {"access key id too long", "a.txt", "AKIA" + upper16 + "Q", false},
        {"access key id lower case", "a.txt", "akia" + upper16, false},
        {"live secret key", "a.txt", "sk_live_" + alnum30.substr(0, 16), true},
        {"live restricted key", "a.txt", "rk_live_" + alnum30, true},
        {"live key too short", "a.txt", "sk_live_" + alnum30.substr(0, 15), false},
        {"test key", "a.txt", "sk_test_" + alnum30, false},
        {"hosting token", "a.txt", "ghp_" + alnum30, true},
        {"hosting app token", "a.txt", "ghs_" + alnum30, true},
        {"hosting token short", "a.txt", "ghp_" + alnum30.substr(0, 29), false},
        {"hosting unknown kind", "a.txt", "ghx_" + alnum30, false},
        {"fine grained token", "a.txt", "github_pat_11AB_" + alnum30, true},
        {"chat token", "a.txt", "xoxb-" + alnum30.substr(0, 20), true},
        {"chat token short", "a.txt", "xoxb-" + alnum30.substr(0, 19), false},
        {"ai key", "a.txt", "sk-" + alnum30, true},
        {"ai project key", "a.txt", "sk-proj-" + alnum30, true},
        {"ai key with infix", "a.txt", "sk-ant-" + alnum30, true},
        {"ai key short", "a.txt", "sk-" + alnum30.substr(0, 29), false},
        {"web api key", "a.txt", "AIza" + alnum30 + "_-xyz", true},
        {"web api key short", "a.txt", "AIza" + alnum30 + "_-xy", false},
        {"key in a json file", "config.json", "{\"k\": \"AKIA" + upper16 + "\"}", true},
        {"key in a code file", "deploy.py", "KEY = '''\n-----BEGIN EC PRIVATE KEY-----\n'''", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secrets::key_inside(c.text), c.secret) << c.what;
        EXPECT_EQ(secrets::in_text(c.name, c.text), c.secret) << c.what;
    }
}

TEST(SecretContent, PasswordColumns) {
    using Cells = std::vector<std::string_view>;
    EXPECT_TRUE(secrets::password_column(Cells{"Site", "  \"API keys\" "}));
    EXPECT_TRUE(secrets::password_column(Cells{"\"\"Password\"\""}));
    EXPECT_TRUE(secrets::password_column(Cells{"PASS PHRASE"}));
    EXPECT_TRUE(secrets::password_column(Cells{"recovery code"}));
    EXPECT_TRUE(secrets::password_column(Cells{"\u00a0pwd\u00a0"}));
    EXPECT_FALSE(secrets::password_column(Cells{"pwds"}));
    EXPECT_FALSE(secrets::password_column(Cells{"password list"}));
    EXPECT_FALSE(secrets::password_column(Cells{}));
}

TEST(SecretContent, TableHeadersInTheFirstFiveLines) {
    const TextCase cases[] = {
        {"header on line 3 in quotes", "data.csv", "name,email\na,b\nx;\"Pass Phrase\"\n", true},
        {"tab separated", "data.tsv", "Site\tPassword\nshop\tx\n", true},
        {"empty cells are cells", "data.csv", "a,,\"Secret Key\",\n", true},
        {"header on line 5", "data.csv", "a\nb\nc\nd\nPasscode\n", true},
        {"header on line 6", "data.csv", "a\nb\nc\nd\ne\nPasscode\n", false},
        {"line rules still apply", "data.csv", "a\nb\nc\nd\ne\npassword: x\nlogin: y\n", true},
        {"headers count only in tables", "notes.txt", "Password\nSite\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(secrets::in_text(c.name, c.text), c.secret) << c.what;
}

TEST(SecretContent, BytesThatAreNotUtf8) {
    EXPECT_FALSE(secrets::in_bytes("dump.bin", std::string("\x89PNG\0password: x\npin: 1\n", 24)));
    EXPECT_TRUE(secrets::in_bytes("latin1.txt", "mot de passe caf\xe9\npassword: \xe9t\xe9\npin = 12\n"));
    EXPECT_TRUE(secrets::in_bytes("notes.txt", "password: a1\npin = 1234\n"));
    EXPECT_FALSE(secrets::in_bytes("notes.txt", ""));
}

// Office documents are built at test time, member by member, as the archive a word
// processor or spreadsheet would write.
struct Part {
    std::string name;
    std::string content;
    zip_int32_t method = ZIP_CM_DEFLATE;
    bool encrypted = false;
};

std::string office(const std::vector<Part>& parts) {
    tc_test::TempDir dir;
    const std::string path = (dir.path() / "doc.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const Part& part : parts) {
        zip_source_t* source = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
        zip_int64_t index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(index, 0);
        auto at = static_cast<zip_uint64_t>(index);
        EXPECT_EQ(zip_set_file_compression(archive, at, part.method, 1), 0);
        if (part.encrypted) {
            EXPECT_EQ(zip_file_set_encryption(archive, at, ZIP_EM_AES_256, "hunter2"), 0);
        }
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string shared_strings(const std::vector<std::string>& cells) {
    std::string xml = "<?xml version=\"1.0\"?><sst xmlns=\"x\">";
    for (const auto& cell : cells) xml += "<si><t xml:space=\"preserve\">" + cell + "</t></si>";
    return xml + "</sst>";
}

TEST(OfficeDocuments, TextMembersAreRead) {
    const std::string sheet = "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>password: a1</t></is></c>"
                              "<c t=\"inlineStr\"><is><t>pin = 77</t></is></c></row></sheetData></worksheet>";
    const std::string paragraphs = "<w:document><w:body><w:p><w:r><w:t>Username: bob</w:t></w:r></w:p>"
                                   "<w:p><w:r><w:t>Password</w:t></w:r><w:r><w:t>: x</w:t></w:r></w:p></w:body></w:document>";
    const std::string slide = "<p:sld><a:p><a:r><a:t>deploy with AKIAABCDEFGHIJKLMNOP</a:t></a:r></a:p></p:sld>";
    struct Case {
        const char* what;
        const char* name;
        std::vector<Part> parts;
        bool secret;
    };
    const Case cases[] = {
        {"password column in shared strings", "Book.xlsx", {{"xl/sharedStrings.xml", shared_strings({"Site", "API keys"})}}, true},
        {"harmless shared strings", "Book.xlsx", {{"xl/sharedStrings.xml", shared_strings({"Site", "Owner"})}}, false},
        {"cells of a sheet are lines", "Book.xlsm", {{"xl/worksheets/sheet1.xml", sheet}}, true},
        {"paragraphs are lines", "Letter.docx", {{"word/document.xml", paragraphs}}, true},
        {"key on a slide", "Deck.pptx", {{"ppt/slides/slide3.xml", slide}}, true},
        {"stored member", "Book.xlsx", {{"xl/sharedStrings.xml", shared_strings({"Passwords"}), ZIP_CM_STORE}}, true},
        {"later member", "Book.xlsx",
         {{"xl/sharedStrings.xml", shared_strings({"Site"})}, {"xl/worksheets/sheet2.xml", sheet}}, true},
        {"other members are not read", "Book.xlsx", {{"docProps/core.xml", shared_strings({"API keys"})}}, false},
        {"member names are case-sensitive", "Book.xlsx", {{"xl/sharedStrings.XML", shared_strings({"API keys"})}}, false},
        {"members that are not utf-8", "Book.xlsx", {{"xl/sharedStrings.xml", shared_strings({"API keys", "\xff"})}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(secrets::in_bytes(c.name, office(c.parts)), c.secret) << c.what;
}

TEST(OfficeDocuments, OnlyArchivesAreRead) {
    EXPECT_FALSE(secrets::in_bytes("Book.xlsx", "password: a\npin: b\n"));
    EXPECT_FALSE(secrets::in_bytes("Book.xlsx", ""));
    std::string cut = office({{"xl/sharedStrings.xml", shared_strings({"API keys"})}});
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(secrets::in_bytes("Book.xlsx", cut));
}

TEST(OfficeDocuments, EncryptedMembersAreSkipped) {
    if (zip_encryption_method_supported(ZIP_EM_AES_256, 1) == 0) GTEST_SKIP() << "libzip without AES";
    const std::string bytes = office({{"xl/sharedStrings.xml", shared_strings({"API keys"}), ZIP_CM_DEFLATE, true}});
    EXPECT_FALSE(secrets::in_bytes("Book.xlsx", bytes));
}

TEST(OfficeDocuments, AMemberIsReadUpToItsLimitAndCutOnACharacter) {
    const std::size_t limit = 20'000'000;
    // "API keys" on the first line, then filler, so that the member's byte `limit` falls
    // inside a two-byte letter: the cut must drop the half letter, not the whole member.
    std::string head = "<si>API keys</si><si>";
    std::string xml = head + std::string(limit - head.size() - 1, 'a') + "\xc3\xa9</si>";
    EXPECT_TRUE(secrets::in_bytes("Book.xlsx", office({{"xl/sharedStrings.xml", xml}})));

    std::string late = "<si>" + std::string(limit, ' ') + "</si><si>API keys</si>";
    EXPECT_FALSE(secrets::in_bytes("Book.xlsx", office({{"xl/sharedStrings.xml", late}})));
}

TEST(OfficeDocuments, InflatingStopsAfterTheTotalLimit) {
    // A small archive that inflates to more than the total cap: members past the cap are never
    // opened, whatever they hold.
    const std::string filler = "<si>" + std::string(20'000'000, ' ') + "</si>";
    const Part secret{"xl/worksheets/sheet9.xml", shared_strings({"API keys"})};
    std::vector<Part> bomb;
    for (int i = 0; i < 5; ++i) bomb.push_back({"xl/worksheets/sheet" + std::to_string(i) + ".xml", filler});
    bomb.push_back(secret);
    const std::string bytes = office(bomb);
    EXPECT_LT(bytes.size(), 1'000'000u);
    EXPECT_FALSE(secrets::in_bytes("Book.xlsx", bytes));

    bomb.erase(bomb.begin());
    EXPECT_TRUE(secrets::in_bytes("Book.xlsx", office(bomb)));
}

}  // namespace

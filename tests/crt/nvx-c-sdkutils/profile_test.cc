/* Parsing, merging and locating the shared config and credentials files. */

#include "test_support.h"

#include <nvx/sdkutils/nvx_profile.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include "TempFolder.h"

using namespace sdk_test;

namespace {

// Collections made during a test are recorded in collections_ and released together at the end, so
// a test that stops at a failed ASSERT still gives them back.
class ProfileTest : public SdkutilsTest {
  protected:
    // The collections come from the base class's alloc(), so they are released before the base
    // teardown runs. The list also holds the null results of failed parses, so this loop relies on
    // release accepting null.
    void TearDown() override {
        for (nvx_profile_collection *collection : collections_) {
            nvx_profile_collection_release(collection);
        }
        SdkutilsTest::TearDown();
    }
    // The buffer only borrows the bytes of text, and callers often pass a temporary string that is
    // gone once the call ends. Values are read later, so the collection must not depend on those
    // bytes.
    nvx_profile_collection *Parse(const std::string &text, nvx_profile_source_type source) {
        nvx_byte_buf buf = nvx_byte_buf_from_array(text.data(), text.size());
        nvx_profile_collection *collection = nvx_profile_collection_new_from_buffer(alloc(), &buf, source);
        // A null result is recorded as well; the caller decides whether null was expected.
        collections_.push_back(collection);
        return collection;
    }
    /* The value of profile.property, "<no profile>" or "<no property>". */
    static std::string Value(const nvx_profile_collection *collection, const char *profile, const char *property,
                             nvx_profile_section_type type = NVX_PROFILE_SECTION_TYPE_PROFILE) {
        // Being static, this helper cannot use the fixture's alloc(), so the lookup names come
        // from the default allocator and are destroyed before returning.
        nvx_string *profile_name = nvx_string_new_from_c_str(nvx_default_allocator(), profile);
        nvx_string *property_name = nvx_string_new_from_c_str(nvx_default_allocator(), property);
        // The section type is part of the lookup: a name declared as an sso-session is not found
        // when asked for as a profile, which is the default here.
        const nvx_profile *found = nvx_profile_collection_get_section(collection, type, profile_name);
        std::string out = "<no profile>";
        if (found) {
            // Two markers are needed because a profile whose header was accepted but whose
            // property was skipped differs from a profile that was refused outright.
            const nvx_profile_property *p = nvx_profile_get_property(found, property_name);
            out = p ? Str(nvx_profile_property_get_value(p)) : "<no property>";
        }
        nvx_string_destroy(profile_name);
        nvx_string_destroy(property_name);
        return out;
    }
    std::vector<nvx_profile_collection *> collections_;
};

TEST_F(ProfileTest, KeywordsDependOnTheFileKind) {
    // One text serves both file kinds: config files want the "profile" keyword and credentials
    // files forbid it, so each kind accepts the headers that the other refuses.
    const std::string text = "[profile foo]\na = 1\n[foo]\nb = 2\n[profile bar]\nc = 3\n";
    nvx_profile_collection *config = Parse(text, NVX_PST_CONFIG);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Value(config, "foo", "a"), "1");
    /* The unprefixed [foo] is refused and its properties skipped. */
    EXPECT_EQ(Value(config, "foo", "b"), "<no property>");
    // Skipping ends at the next header, so a refused [foo] does not cost the file its later
    // sections.
    EXPECT_EQ(Value(config, "bar", "c"), "3");
    EXPECT_EQ(nvx_profile_collection_get_profile_count(config), 2u);

    nvx_profile_collection *credentials = Parse(text, NVX_PST_CREDENTIALS);
    ASSERT_NE(credentials, nullptr);
    // Here [profile foo] is the refused header, so "foo" exists through [foo] alone and holds b
    // but not a.
    EXPECT_EQ(Value(credentials, "foo", "a"), "<no property>");
    EXPECT_EQ(Value(credentials, "foo", "b"), "2");
    // The only header for bar has the keyword, so the profile itself is missing, not just its
    // property.
    EXPECT_EQ(Value(credentials, "bar", "c"), "<no profile>");
    EXPECT_TRUE(log_->Contains("Profile declarations in credentials files are not allowed to begin with the section-type keyword"));

    nvx_profile_collection *sections = Parse("[sso-session s]\nx = 1\n[services svc]\ny = 2\n", NVX_PST_CONFIG);
    EXPECT_EQ(Value(sections, "s", "x", NVX_PROFILE_SECTION_TYPE_SSO_SESSION), "1");
    EXPECT_EQ(Value(sections, "svc", "y", NVX_PROFILE_SECTION_TYPE_SERVICES), "2");
    // Sections of other types are kept but do not count as profiles.
    EXPECT_EQ(nvx_profile_collection_get_profile_count(sections), 0u);
}

TEST_F(ProfileTest, DefaultProfileDeclarations) {
    // In a config file [profile default] replaces [default]. The two are not merged, so a
    // disappears instead of joining b.
    nvx_profile_collection *later_prefixed = Parse("[default]\na = 1\n[profile default]\nb = 2\n", NVX_PST_CONFIG);
    EXPECT_EQ(Value(later_prefixed, "default", "a"), "<no property>");
    EXPECT_EQ(Value(later_prefixed, "default", "b"), "2");
    // The same holds in the opposite order: a later [default] is ignored once the prefixed form
    // has been seen.
    nvx_profile_collection *earlier_prefixed = Parse("[profile default]\nb = 2\n[default]\na = 1\n", NVX_PST_CONFIG);
    EXPECT_EQ(Value(earlier_prefixed, "default", "a"), "<no property>");
    EXPECT_EQ(Value(earlier_prefixed, "default", "b"), "2");
    // Two headers of the same form do merge, property by property. The second sets b to 2, and a
    // keeps its 1 because nothing replaced it.
    nvx_profile_collection *repeated = Parse("[default]\na = 1\nb = 1\n[default]\nb = 2\n", NVX_PST_CONFIG);
    EXPECT_EQ(Value(repeated, "default", "a"), "1");
    EXPECT_EQ(Value(repeated, "default", "b"), "2");
}

TEST_F(ProfileTest, ValuesCommentsAndContinuations) {
    const std::string text =
        "# comment\n"
        "; comment\n"
        "[profile p] # trailing comment\r\n"
        "a = 1 ;c\n"
        "b = 1;c\n"
        "c = x #y\n"
        "d =\n"
        "svc =\n"
        "  sub=1\n"
        "  other = two words\n"
        "long = first\n"
        "\tsecond ;kept\n"
        "   \n";
    nvx_profile_collection *config = Parse(text, NVX_PST_CONFIG);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Value(config, "p", "a"), "1");
    // A comment sign in a value needs white space before it. "1 ;c" is cut to "1", but "1;c" is
    // kept whole.
    EXPECT_EQ(Value(config, "p", "b"), "1;c");
    EXPECT_EQ(Value(config, "p", "c"), "x");
    // The next line is not indented, so d has no continuation. It is present with an empty value,
    // which is not the same as being absent.
    EXPECT_EQ(Value(config, "p", "d"), "");
    // A continuation loses its indent and is joined by a line feed. Its " ;kept" stays, since
    // comments are not cut from continuation lines, and the closing line of blanks adds nothing.
    EXPECT_EQ(Value(config, "p", "long"), "first\nsecond ;kept");
    // The property's own line is empty, so the value begins with the line feed that joins the
    // first continuation.
    EXPECT_EQ(Value(config, "p", "svc"), "\nsub=1\nother = two words");
    nvx_string *p_name = nvx_string_new_from_c_str(alloc(), "p");
    nvx_string *svc_name = nvx_string_new_from_c_str(alloc(), "svc");
    nvx_string *sub_name = nvx_string_new_from_c_str(alloc(), "sub");
    nvx_string *other_name = nvx_string_new_from_c_str(alloc(), "other");
    // An empty value followed by indented lines also makes sub-properties, so the same lines can
    // be read one by one. Under a property with a value, as in "long", a continuation needs no
    // assignment.
    const nvx_profile_property *svc =
        nvx_profile_get_property(nvx_profile_collection_get_profile(config, p_name), svc_name);
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(Str(nvx_profile_property_get_sub_property(svc, sub_name)), "1");
    EXPECT_EQ(Str(nvx_profile_property_get_sub_property(svc, other_name)), "two words");
    EXPECT_EQ(nvx_profile_property_get_sub_property_count(svc), 2u);
    nvx_string_destroy(p_name);
    nvx_string_destroy(svc_name);
    nvx_string_destroy(sub_name);
    nvx_string_destroy(other_name);
}

TEST_F(ProfileTest, FatalAndRefusedLines) {
    // parses tells the two kinds of bad input apart: a fatal line makes the whole parse return
    // null, while a refused line is skipped and the collection is still returned.
    struct Case {
        const char *text;
        bool parses;
    };
    const std::vector<Case> cases = {
        {"a = 1\n[profile p]\n", false},                 /* a property before any section */
        {"[profile p]\n[x#y]\nb = 1\n", false},            /* the comment takes the closing bracket */
        {"[x#y]\n", false},
        {"[profile p]\nnovalue\n", false},                 /* no assignment */
        {"[profile p]\n= 1\n", false},
        {"  indented = 1\n", false},                       /* continuation outside a property */
        {"[profile p]\nempty =\n  =1\n", false},           /* sub-property without a name */
        {"[profile p]\nempty =\n  no-assignment\n", false},
        {"[profile]\na = 1\n", true},                      /* refused: keyword without a name */
        {"[profile p q]\na = 1\n", true},                  /* refused: invalid characters */
        {"[profile p]\nbad key = 1\n", true},              /* refused: not an identifier */
        {"[profile p]\nempty =\n  bad key = 1\n", true},
        {"[profile ]\na = 1\n", true},                     /* refused declaration, then outside a profile */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Without this reset a fatal case could pass on the code left by an earlier one.
        nvx_reset_error();
        nvx_profile_collection *collection = Parse(c.text, NVX_PST_CONFIG);
        EXPECT_EQ(collection != nullptr, c.parses);
        if (!c.parses) {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_SDKUTILS_PARSE_FATAL);
        }
    }
    EXPECT_TRUE(log_->Contains("Fatal error while parsing nvx profile collection"));
    EXPECT_TRUE(log_->Contains("Profile Parse context:\n Source File:<None>\n Line: 2"));
    // Empty input is not an error; it gives a collection without profiles.
    nvx_profile_collection *empty = Parse("", NVX_PST_CONFIG);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(nvx_profile_collection_get_profile_count(empty), 0u);
}

TEST_F(ProfileTest, MergeLetsCredentialsWinAndLogsNoSecrets) {
    // The log is emptied so that the checks below concern the lines written by these two parses
    // and the merge.
    log_->Clear();
    nvx_profile_collection *config =
        Parse("[profile shared]\nkey = from-config\nregion = r1\ns =\n  a = 1\n", NVX_PST_CONFIG);
    nvx_profile_collection *credentials = Parse("[shared]\nkey = s3cr3t\ns =\n  a = 2\n  b = 3\n", NVX_PST_CREDENTIALS);
    ASSERT_TRUE(config && credentials);
    nvx_profile_collection *merged = nvx_profile_collection_new_from_merge(alloc(), config, credentials);
    collections_.push_back(merged);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(Value(merged, "shared", "key"), "s3cr3t");
    // region is set in the config file alone and survives, so the merge works per property and
    // does not replace the whole profile.
    EXPECT_EQ(Value(merged, "shared", "region"), "r1");
    nvx_string *shared = nvx_string_new_from_c_str(alloc(), "shared");
    nvx_string *s = nvx_string_new_from_c_str(alloc(), "s");
    nvx_string *a = nvx_string_new_from_c_str(alloc(), "a");
    const nvx_profile_property *sub = nvx_profile_get_property(nvx_profile_collection_get_profile(merged, shared), s);
    EXPECT_EQ(Str(nvx_profile_property_get_sub_property(sub, a)), "2");
    // Sub-properties merge one level deeper in the same way: a comes from credentials as 2 and b
    // is added, giving two entries.
    EXPECT_EQ(nvx_profile_property_get_sub_property_count(sub), 2u);
    nvx_string_destroy(shared);
    nvx_string_destroy(s);
    nvx_string_destroy(a);
    // An empty log would pass the check for the absent secret without proving anything, so first
    // show that something was logged.
    EXPECT_FALSE(log_->Lines().empty());
    // The override has to be reported by name only. The value that won is the secret checked for
    // on the next line.
    EXPECT_TRUE(log_->Contains("had value overridden during property merge"));
    EXPECT_FALSE(log_->Contains("s3cr3t")) << log_->All();
    // Either source may be missing. With both null the merge still returns a collection, just an
    // empty one.
    nvx_profile_collection *none = nvx_profile_collection_new_from_merge(alloc(), nullptr, nullptr);
    collections_.push_back(none);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(nvx_profile_collection_get_profile_count(none), 0u);
}

TEST_F(ProfileTest, FilesPathsAndProfileNames) {
    const OmbrelTest::TempFolder temp_dir("sdkutils_profile_");
    const std::string dir = temp_dir.string();
    std::string path = dir + "/credentials";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(path) << "[default]\naccess = k\n";
    nvx_string *path_string = nvx_string_new_from_c_str(alloc(), path.c_str());
    nvx_profile_collection *from_file = nvx_profile_collection_new_from_file(alloc(), path_string, NVX_PST_CREDENTIALS);
    collections_.push_back(from_file);
    EXPECT_EQ(Value(from_file, "default", "access"), "k");
    nvx_string_destroy(path_string);
    nvx_string *missing = nvx_string_new_from_c_str(alloc(), (dir + "/missing").c_str());
    // A file that cannot be opened gives null, unlike an empty buffer, which gives an empty
    // collection.
    EXPECT_EQ(nvx_profile_collection_new_from_file(alloc(), missing, NVX_PST_CONFIG), nullptr);
    nvx_string_destroy(missing);
    // rmdir works only on an empty directory, so the file goes first.
    unlink(path.c_str());
    rmdir(dir.c_str());

    const char *home = getenv("HOME");
    // The text is copied now because the setenv below may invalidate the pointer from getenv.
    // After that, home serves only to tell whether the variable existed.
    std::string saved_home = home ? home : "";
    setenv("HOME", "/home/tester", 1);
    // Values from the caller's environment would take the place of the defaults tested below.
    unsetenv("NVX_SHARED_CREDENTIALS_FILE");
    unsetenv("NVX_CONFIG_FILE");
    unsetenv("NVX_PROFILE");
    // Takes ownership of the returned string: it copies the text, destroys the original and turns
    // null into a marker that can be compared.
    auto path_of = [&](nvx_string *result) {
        std::string out = result ? Str(result) : "<null>";
        nvx_string_destroy(result);
        return out;
    };
    nvx_byte_cursor tilde = Cur("~/x");
    EXPECT_EQ(path_of(nvx_get_credentials_file_path(alloc(), &tilde)), "/home/tester/x");
    // The tilde stands for the home directory only when a separator follows it, so "~user" is left
    // as written.
    nvx_byte_cursor user = Cur("~user/x");
    EXPECT_EQ(path_of(nvx_get_config_file_path(alloc(), &user)), "~user/x");
    // The text is ~\dir\file. A backslash also counts as the separator after the tilde, and both
    // backslashes come out as forward slashes.
    nvx_byte_cursor windows = Cur("~\\dir\\file");
    EXPECT_EQ(path_of(nvx_get_config_file_path(alloc(), &windows)), "/home/tester/dir/file");
    // An empty override is not treated as no override: the result is null, while a null cursor
    // leads to the default path.
    nvx_byte_cursor empty = Cur("");
    EXPECT_EQ(path_of(nvx_get_config_file_path(alloc(), &empty)), "<null>");
    EXPECT_EQ(path_of(nvx_get_credentials_file_path(alloc(), nullptr)), "/home/tester/.nvx/credentials");
    EXPECT_EQ(path_of(nvx_get_config_file_path(alloc(), nullptr)), "/home/tester/.nvx/config");
    // With no override, the variable comes before the path under HOME.
    setenv("NVX_CONFIG_FILE", "/etc/nvx/config", 1);
    EXPECT_EQ(path_of(nvx_get_config_file_path(alloc(), nullptr)), "/etc/nvx/config");
    unsetenv("NVX_CONFIG_FILE");

    EXPECT_EQ(path_of(nvx_get_profile_name(alloc(), nullptr)), "default");
    setenv("NVX_PROFILE", "from-env", 1);
    EXPECT_EQ(path_of(nvx_get_profile_name(alloc(), nullptr)), "from-env");
    // NVX_PROFILE is still set here, so the result shows that an explicit name comes before the
    // variable, which in turn comes before "default".
    nvx_byte_cursor override_name = Cur("override");
    EXPECT_EQ(path_of(nvx_get_profile_name(alloc(), &override_name)), "override");
    unsetenv("NVX_PROFILE");
    // A HOME that was not set has to be removed again; setting it to an empty string would leave a
    // different environment.
    if (home) {
        setenv("HOME", saved_home.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

}  // namespace

// ofToString: %g with precision 6 for floats, 1/0 for booleans, and a full
// stop as decimal mark even while the global locales use a comma.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include "ofUtils.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// With LOCPATH set, glibc's newlocale leaks its copy of the path list on
// every call; that is glibc's, so LeakSanitizer is told to look away.
std::locale namedLocale(const char* name) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler glibcLeaksHere;
#endif
    return std::locale(name);
}

struct FloatCase {
    float value;
    const char* text;
};

const FloatCase floatCases[] = {
    {0.0f, "0"},
    {7.0f, "7"},
    {12.5f, "12.5"},
    {0.1f, "0.1"},
    {99.99f, "99.99"},
    {-3.25f, "-3.25"},
    {999999.0f, "999999"},
    {999999.5f, "1e+06"},
    {1000000.0f, "1e+06"},
    {1234567.0f, "1.23457e+06"},
    {-1234567.0f, "-1.23457e+06"},
    {123456.7f, "123457"},
    {0.0001f, "0.0001"},
    {0.00001f, "1e-05"},
    {-0.0f, "-0"},
    {std::numeric_limits<float>::quiet_NaN(), "nan"},
    {std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f), "-nan"},
    {std::numeric_limits<float>::infinity(), "inf"},
    {-std::numeric_limits<float>::infinity(), "-inf"},
};

void expectTexts() {
    for (const FloatCase& c : floatCases) {
        EXPECT_EQ(ofToString(c.value), c.text) << "value " << c.text;
    }
    EXPECT_EQ(ofToString(true), "1");
    EXPECT_EQ(ofToString(false), "0");
    EXPECT_EQ(ofToString(7720), "7720");
    EXPECT_EQ(ofToString(1234567), "1234567");  // no digit grouping
}

TEST(ToString, Texts) {
    expectTexts();
}

// A locale whose decimal mark is a comma: one the system has, else one made
// with localedef in a scratch directory (found through LOCPATH).
class CommaLocale : public testing::Test {
protected:
    static void SetUpTestSuite() {
        name = findCommaLocale();
        if (!name) {
            name = buildCommaLocale();
        }
    }

    static void TearDownTestSuite() {
        if (!scratch.empty()) {
            std::filesystem::remove_all(scratch);
        }
    }

    static bool usesComma(const char* candidate) {
        try {
            return std::use_facet<std::numpunct<char>>(namedLocale(candidate)).decimal_point() == ',';
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    static std::optional<std::string> findCommaLocale() {
        for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                                      "it_IT.UTF-8", "es_ES.UTF-8", "ru_RU.UTF-8", "de_DE"}) {
            if (usesComma(candidate)) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    static std::optional<std::string> buildCommaLocale() {
        char pattern[] = "/tmp/to_string_locale.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return std::nullopt;
        }
        scratch = pattern;
        const std::string target = scratch + "/de_DE.UTF-8";
        const pid_t child = fork();
        if (child == 0) {
            execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            return std::nullopt;
        }
        // localedef may end with status 1 on mere warnings: judge by the result.
        setenv("LOCPATH", scratch.c_str(), 1);
        if (usesComma("de_DE.UTF-8")) {
            return "de_DE.UTF-8";
        }
        return std::nullopt;
    }

    void SetUp() override {
        if (!name) {
            GTEST_SKIP() << "no comma-decimal locale on this system, and localedef could not make de_DE.UTF-8";
        }
        previous = std::locale::global(namedLocale(name->c_str()));
        ASSERT_NE(std::setlocale(LC_ALL, name->c_str()), nullptr);
    }

    void TearDown() override {
        if (name) {
            std::locale::global(previous);
            std::setlocale(LC_ALL, "C");
        }
    }

    static inline std::optional<std::string> name;
    static inline std::string scratch;
    std::locale previous;
};

TEST_F(CommaLocale, TextsKeepTheFullStop) {
    // The locale is in effect: a stream that is not told otherwise writes a comma.
    std::ostringstream plain;
    plain << 12.5f;
    ASSERT_EQ(plain.str(), "12,5") << "locale " << *name;
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    expectTexts();
}

}  // namespace

// Runs with a German locale in the environment: whatever the user's locale, the program formats
// numbers, times and dates the invariant way.
#include "shell_test_support.h"

#include "core/invariant.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace Invariant = Mirovant::Core::Invariant;

namespace {

TEST(Culture, InvariantUnderGermanLocale)
{
    // The environment is really German: Qt sees it, and so did the C library before start-up
    // (the time category keeps it, proving the locale exists here).
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("de_DE"));
    const char* timeLocale = std::setlocale(LC_TIME, nullptr);
    const bool cLocaleIsGerman = timeLocale && QByteArray(timeLocale).startsWith("de_DE");

    // Qt's default locale is the invariant one.
    EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral("."));
    EXPECT_EQ(QLocale().toString(1234.5), QStringLiteral("1234.5"));
    EXPECT_EQ(QLocale().toString(1234567), QStringLiteral("1234567"));
    EXPECT_EQ(QLocale().toString(QTime(7, 5, 9), QStringLiteral("HH:mm:ss")), QStringLiteral("07:05:09"));
    EXPECT_EQ(QLocale().toString(QDate(2024, 3, 5), QStringLiteral("dd MMM yyyy")), QStringLiteral("05 Mar 2024"));
    bool ok = false;
    EXPECT_EQ(QLocale().toDouble(QStringLiteral("2.5"), &ok), 2.5);
    EXPECT_TRUE(ok);

    // The C library's numbers too.
    if (cLocaleIsGerman) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", 1.5);
        EXPECT_STREQ(text, "1.50");
        EXPECT_EQ(std::strtod("2.25", nullptr), 2.25);
    } else {
        ADD_FAILURE() << "de_DE.UTF-8 is not available to the C library (LOCPATH=" << qgetenv("LOCPATH").constData()
                      << ")";
    }

    // The program's own helpers.
    EXPECT_EQ(Invariant::TimeHms(QTime(7, 5, 9)), QStringLiteral("07:05:09"));
    EXPECT_EQ(Invariant::TimeHmsMs(QTime(23, 59, 58, 7)), QStringLiteral("23:59:58.007"));
    EXPECT_EQ(Invariant::StampYmdHm(QDateTime(QDate(2024, 3, 5), QTime(9, 7))), QStringLiteral("20240305-0907"));
    EXPECT_EQ(Invariant::Number0(2.5), QStringLiteral("3"));
    EXPECT_EQ(Invariant::Number0(-1234.5), QStringLiteral("-1235"));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ShellTest::TestApp app(argc, argv, {QStringLiteral("locale_test")});
    return RUN_ALL_TESTS();
}

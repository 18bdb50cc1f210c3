/*
 * Tests SharedLibrary against the system zlib. open loads a library by file name, find fills a
 * function pointer by symbol name and leaves it null when the symbol is absent, and complete
 * reports whether every find so far succeeded. The tests need libz.so.1 to be installed.
 */
#include "base/shared_library.h"

#include <gtest/gtest.h>

using quillet::base::SharedLibrary;

namespace {

using ZlibVersion = const char* (*)();

}  // namespace

TEST(SharedLibrary, FindsTheFunctionsOfAnInstalledLibrary) {
  auto zlib = SharedLibrary::open("libz.so.1");
  ASSERT_TRUE(zlib) << zlib.error();
  ZlibVersion version = nullptr;
  zlib->find("zlibVersion", version);
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::string(version()), "");
  EXPECT_TRUE(zlib->complete());
}

TEST(SharedLibrary, NamesTheFirstFunctionItLacks) {
  auto zlib = SharedLibrary::open("libz.so.1");
  ASSERT_TRUE(zlib) << zlib.error();
  ZlibVersion version = nullptr, absent = nullptr, also_absent = nullptr;
  // A failed find does not stop later lookups. complete names only the first missing symbol, as
  // "<library> has no <symbol>".
  zlib->find("no_such_function", absent);
  zlib->find("zlibVersion", version);
  zlib->find("no_other_function", also_absent);
  EXPECT_EQ(absent, nullptr);
  EXPECT_NE(version, nullptr);
  auto complete = zlib->complete();
  ASSERT_FALSE(complete);
  EXPECT_EQ(complete.error(), "libz.so.1 has no no_such_function");
}

TEST(SharedLibrary, ALibraryThatIsNotInstalledIsAnError) {
  auto missing = SharedLibrary::open("libquillet-no-such-library.so.7");
  ASSERT_FALSE(missing);
  // The check looks for the fixed wording within the message, allowing extra text around it.
  EXPECT_NE(missing.error().find("libquillet-no-such-library.so.7 could not be opened"), std::string::npos)
      << missing.error();
}

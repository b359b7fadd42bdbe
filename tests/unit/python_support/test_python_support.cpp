// Python-free pieces of the boundary: the interpreter-version rule, the
// native-object cell and guard, the profile table's matching and the
// stylesheet text tools.
#include <gtest/gtest.h>

#include "core/pdf_profiles.h"
#include "core/numbers.h"
#include "core/result.h"
#include "core/text_tools.h"
#include "python/native_cell.h"
#include "python/version_rule.h"

namespace mq = miraloten;
using mq::python::CellLock;
using mq::python::NativeObjectCell;

namespace {
// Holds the int behind the base type, as a cell stores it; value<int>() on a guard gets it back.
std::shared_ptr<mq::core::NativeObject> boxed(int v) { return std::make_shared<mq::core::NativeBox<int>>(v); }
}  // namespace
using mq::python::NativeObjectGuard;

TEST(VersionRule, DeclaresPerInterpreterLockFrom312) {
  // The major piece ends at the first dot and the minor at the next dot or the end of the text;
  // what follows is not looked at. Each piece may start with a plus but must otherwise be all
  // digits and fit in 32 bits, so 4294967295 passes and 4294967296 does not. Any major above 3
  // passes whatever its minor.
  struct Case {
    const char* text;
    bool yes;
  } cases[] = {
      {"3.12.0 (main, Oct 2 2023) [GCC 12]", true},
      {"3.13.1", true},
      {"4.0.0", true},
      {"+3.+12", true},
      {"3.12", true},
      {"3.11.9 (main)", false},
      {"2.7.18", false},
      {"3", false},
      {"3.1a2.0", false},
      {" 3.12.0", false},
      {"3..12", false},
      {"3.12 (main)", false},  // the minor piece runs to the end: a space
      {"-3.12.0", false},
      {"+.12.0", false},
      {"4294967296.0.0", false},
      {"4294967295.0", true},
      {"", false},
      {"3.\xff.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mq::python::interpreter_supports_per_interpreter_gil(c.text), c.yes) << c.text;
  // A null text counts as unsupported and is not read.
  EXPECT_FALSE(mq::python::interpreter_supports_per_interpreter_gil(nullptr));
}

TEST(NativeCell, BusyComesBeforePoisonedAndReleaseUnlocks) {
  NativeObjectCell cell(boxed(7));
  NativeObjectGuard first;
  ASSERT_EQ(NativeObjectGuard::try_lock(cell, first), CellLock::Acquired);
  EXPECT_EQ(first.value<int>(), 7);
  NativeObjectGuard second;
  EXPECT_EQ(NativeObjectGuard::try_lock(cell, second), CellLock::Busy);
  EXPECT_FALSE(second.held());
  // Set directly while first still holds the lock, to have both conditions true at once.
  cell.poisoned = true;  // as if poisoned while held: busy still wins
  EXPECT_EQ(NativeObjectGuard::try_lock(cell, second), CellLock::Busy);
  // Only now can the lock be taken, so only now does the poison show.
  first.release();
  EXPECT_EQ(NativeObjectGuard::try_lock(cell, second), CellLock::Poisoned);
  EXPECT_FALSE(second.held());
  EXPECT_FALSE(cell.locked.load());  // a refused lock leaves the cell unlocked
}

TEST(NativeCell, FailureUnwindingThroughGuardPoisonsOnlyThatCell) {
  NativeObjectCell failing(boxed(1)), other(boxed(2));
  NativeObjectGuard other_guard;
  // This guard lives outside the try block, so the failure below does not unwind through it and
  // its cell must stay usable.
  ASSERT_EQ(NativeObjectGuard::try_lock(other, other_guard), CellLock::Acquired);
  try {
    // Declared inside the try block so that the exception destroys it while it holds the lock;
    // that is what poisons the cell.
    NativeObjectGuard guard;
    ASSERT_EQ(NativeObjectGuard::try_lock(failing, guard), CellLock::Acquired);
    mq::internal_failure("boom");
  } catch (const mq::InternalFailure&) {
  }
  other_guard.release();
  EXPECT_TRUE(failing.poisoned);
  EXPECT_FALSE(failing.locked.load());
  EXPECT_FALSE(other.poisoned);
  NativeObjectGuard again;
  // Unwinding gives the lock back but the poison stays, so a later caller gets Poisoned and not
  // Busy.
  EXPECT_EQ(NativeObjectGuard::try_lock(failing, again), CellLock::Poisoned);
  EXPECT_EQ(NativeObjectGuard::try_lock(other, again), CellLock::Acquired);
}

// A lock taken while a failure is already unwinding (in a destructor during
// unwinding) is released normally: that failure did not start in its call.
TEST(NativeCell, LockTakenWhileAlreadyUnwindingDoesNotPoison) {
  NativeObjectCell cell(boxed(0));
  struct LocksInDestructor {
    NativeObjectCell& cell;
    // Runs while "outer" is in flight, so the guard is both locked and destroyed during unwinding.
    // Asking only whether an exception is active would poison the cell here; the guard has to tell
    // a failure that began after the lock from one that was there before.
    ~LocksInDestructor() {
      NativeObjectGuard guard;
      EXPECT_EQ(NativeObjectGuard::try_lock(cell, guard), CellLock::Acquired);
    }
  };
  try {
    // The cell is declared outside the try block and so outlives l, whose destructor still uses
    // it.
    LocksInDestructor l{cell};
    mq::internal_failure("outer");
  } catch (const mq::InternalFailure&) {
  }
  EXPECT_FALSE(cell.poisoned);
  EXPECT_FALSE(cell.locked.load());
}

TEST(PdfProfiles, MatchingTrimsFoldsAndKeepsTheGivenTextInErrors) {
  using P = mq::core::PdfProfile;
  // Short forms stand for a fixed profile: "a" and "pdfa" both mean Pdfa2b. Blank text, including
  // the wide space U+3000, trims to nothing and means None.
  struct Case {
    const char* text;
    P profile;
  } ok[] = {{"  PDF/A-2B \t", P::Pdfa2b}, {"a", P::Pdfa2b},   {"pdfa", P::Pdfa2b},   {"pdf/a", P::Pdfa2b},
            {"PDF/UA", P::Pdfua1},        {"WT-1A", P::Wtpdf1a}, {"", P::None},         {" \u3000 ", P::None},
            {"pdf/x4", P::Pdfx4},         {"VT", P::Pdfvt1},     {"tagged", P::Tagged}, {"pdfa_4f", P::Pdfa4f}};
  for (const auto& c : ok) {
    auto r = mq::core::match_pdf_profile(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.profile) << c.text;
  }
  // Separators are not simply ignored: "pdfa_4f" is accepted but "pdfua_1" is not, so a new
  // spelling has to be listed as an alias.
  for (const char* bad : {"pdfua_1", "pdf/ua1", "pdfvt_1", "pdf/a1", "pdfa-5", " Nope "}) {
    auto r = mq::core::match_pdf_profile(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text, bad);
  }
  // The two spaces after the colon are one from the message and one from the input, which is
  // quoted untrimmed.
  EXPECT_EQ(mq::core::match_pdf_profile(" Nope ").error().to_string(),
            "Invalid pdf_profile:  Nope . Expected one of: none, pdfa1a, pdfa1b, pdfa2a, pdfa2b, pdfa2u, pdfa3a, "
            "pdfa3b, pdfa3u, pdfa4, pdfa4e, pdfa4f, pdfx4, pdfua1, pdfua2, pdfvt1, wtpdf1r, wtpdf1a, tagged");
}

TEST(PdfProfiles, EveryAcceptedNameBelongsToExactlyOneProfile) {
  for (const auto& row : mq::core::pdf_profile_table()) {
    EXPECT_EQ(row.aliases.front(), row.name);
    // An alias listed in two rows could match only one of them, so the comparison would fail for
    // the other row.
    for (auto alias : row.aliases) {
      auto r = mq::core::match_pdf_profile(alias);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, row.profile) << alias;
    }
  }
}

TEST(TextTools, TrimUsesUnicodeWhiteSpaceOnly) {
  using mq::core::trim_unicode_whitespace;
  // The space between a and b stays: only the ends are trimmed, including the multi-byte white
  // space there.
  EXPECT_EQ(trim_unicode_whitespace(" \t\n\v\f\r a b \xc2\x85\xc2\xa0\xe2\x80\x80\xe3\x80\x80"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // U+200B is not white space
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  // A byte that is not valid UTF-8 is kept as text, and the space after it is still removed.
  EXPECT_EQ(trim_unicode_whitespace("x\xff "), "x\xff");
}

TEST(TextTools, ConcatCssAndEscape) {
  EXPECT_EQ(mq::core::concat_css({"a", "b"}), "a\nb");
  EXPECT_EQ(mq::core::concat_css({"a"}), "a");
  EXPECT_EQ(mq::core::concat_css({}), "");
  // The newline goes between pieces even when they are empty, so two empty sheets give one
  // newline.
  EXPECT_EQ(mq::core::concat_css({"", ""}), "\n");
  // Existing entities are not recognised: the & of "&amp;" is escaped again. The ampersands added
  // by the other replacements must not be, so those have to be handled in one pass or after &.
  EXPECT_EQ(mq::core::escape_html_attr("a&b\"c<d>e'f&amp;"), "a&amp;b&quot;c&lt;d&gt;e&#x27;f&amp;amp;");
}

TEST(TextTools, InjectStylesheetLink) {
  using mq::core::inject_stylesheet_link;
  const std::string html = "<html><head><title>t</title></head><body></body></html>";
  // The link goes before the first "</head>", matched in lower case only. A stylesheet rel
  // anywhere in the text counts as already linked, even inside an HTML comment.
  struct Case {
    std::string html;
    // Both are trimmed before use. A blank href means there is nothing to do; a blank media only
    // leaves that attribute out.
    std::optional<std::string> href, media;
    std::string expect;
    // The two flags are not set together. Both are false when there is no href to add or no place
    // to put it.
    bool inserted, already;
  } cases[] = {
      {html, std::nullopt, std::nullopt, html, false, false},
      {html, "   ", "print", html, false, false},
      {html, " a.css?x=1&y=\"2\" ", std::nullopt,
       "<html><head><title>t</title><link rel=\"stylesheet\" href=\"a.css?x=1&amp;y=&quot;2&quot;\" /></head>"
       "<body></body></html>",
       true, false},
      {html, "a.css", " print ",
       "<html><head><title>t</title><link rel=\"stylesheet\" href=\"a.css\" media=\"print\" /></head><body></body>"
       "</html>",
       true, false},
      {html, "a.css", "  ",
       "<html><head><title>t</title><link rel=\"stylesheet\" href=\"a.css\" /></head><body></body></html>", true,
       false},
      {"<!-- rel='stylesheet' --><head></head>", "a.css", std::nullopt, "<!-- rel='stylesheet' --><head></head>",
       false, true},
      {"<HEAD></HEAD>", "a.css", std::nullopt, "<HEAD></HEAD>", false, false},
      {"<head></head></head>", "a", std::nullopt, "<head><link rel=\"stylesheet\" href=\"a\" /></head></head>", true,
       false},
  };
  for (const auto& c : cases) {
    auto r = inject_stylesheet_link(c.html, c.href, c.media);
    EXPECT_EQ(r.html, c.expect);
    EXPECT_EQ(r.inserted, c.inserted) << c.html;
    EXPECT_EQ(r.already_linked, c.already) << c.html;
  }
}

TEST(RoundDiv, HalfAwayFromZeroWithTheSignOfTheNumerator) {
  using mq::core::round_div_i128;
  // An empty q means no result: the divisor is zero or the quotient does not fit in 64 bits. 5/2
  // is 2.5 and goes away from zero to 3, -5/2 to -3. For 5/-2 the result is +3, because a negative
  // divisor counts by its size only.
  struct Case {
    __int128 n, d;
    std::optional<int64_t> q;
  } cases[] = {
      {5, 2, 3},   {-5, 2, -3}, {4, 3, 1},   {5, 3, 2},  {1, 2, 1},  {-1, 2, -1}, {0, 7, 0}, {7, 0, std::nullopt},
      {-4, 3, -1}, {6, 4, 2},   {-6, 4, -2}, {5, -2, 3}, {(__int128)INT64_MAX, 1, INT64_MAX},
      {(__int128)INT64_MAX + 1, 1, std::nullopt},        {-((__int128)INT64_MAX + 1), 1, INT64_MIN},
      {-((__int128)INT64_MAX + 2), 1, std::nullopt},     {(__int128)1 << 100, ((__int128)1 << 40), (int64_t)1 << 60},
  };
  // Streams cannot print __int128, so the message shows only the low 64 bits of large operands.
  for (const auto& c : cases) EXPECT_EQ(round_div_i128(c.n, c.d), c.q) << (long long)c.n << "/" << (long long)c.d;
  // Shifted as unsigned because the value 2^127 does not fit in the signed type.
  const __int128 min = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);  // most negative
  EXPECT_EQ(round_div_i128(min, min), -1);  // the sign is the numerator's
  EXPECT_EQ(round_div_i128(min, 1), std::nullopt);
}

TEST(Numbers, NarrowingToF32RoundsToNearestAndOverflowsToInfinity) {
  using mq::core::narrow_f32;
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(narrow_f32(1e39), inf);
  EXPECT_EQ(narrow_f32(-1e39), -inf);
  EXPECT_EQ(narrow_f32(static_cast<double>(FLT_MAX)), FLT_MAX);
  // FLT_MAX is 2^128 - 2^104, so the next step up would be 2^128 and the midpoint lies 2^103 above
  // FLT_MAX. A double holds these sums exactly, so the cast is the only rounding.
  EXPECT_EQ(narrow_f32(static_cast<double>(FLT_MAX) + 0x1p102), FLT_MAX);  // below halfway
  EXPECT_EQ(narrow_f32(static_cast<double>(FLT_MAX) + 0x1p103), inf);      // halfway: to even
  EXPECT_EQ(narrow_f32(0.1), 0.1f);
  EXPECT_EQ(static_cast<double>(narrow_f32(0.1)), 0.10000000149011612);
  // NaN is not equal to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(narrow_f32(std::nan(""))));
  EXPECT_EQ(narrow_f32(-inf), -inf);
}

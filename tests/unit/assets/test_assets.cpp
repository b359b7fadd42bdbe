/*
 * Checks asset kinds, the bundling of stylesheets, path and URI handling, content sniffing and the
 * lookup of assets by reference. The helpers are tested one by one on literal inputs. The last
 * test then runs AssetSet over a small list, where names, source paths and list order together
 * decide which asset a reference finds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset.h"
#include "assets/resolve.h"

namespace mq = miraloten::assets;

TEST(AssetKinds, ParseTrimmedAndFolded) {
  // U+3000 is trimmed like an ASCII space.
  EXPECT_EQ(mq::parse_asset_kind(" CSS\u3000"), mq::AssetKind::Css);
  EXPECT_EQ(mq::parse_asset_kind("Other"), mq::AssetKind::Other);
  EXPECT_FALSE(mq::parse_asset_kind("stylesheet"));
  EXPECT_FALSE(mq::parse_asset_kind(""));
}

TEST(AssetKinds, BundleCssJoinsStylesheetsOnly) {
  mq::AssetList list = {{"a", "A", {}, false, mq::AssetKind::Css},
                        {"f", "font bytes", {}, false, mq::AssetKind::Font},
                        {"b", "B", {}, false, mq::AssetKind::Css},
                        // Overlong, surrogate and truncated sequences: one U+FFFD per maximal part.
                        {"c", "\xc0\xaf\xed\xa0\x80x\xe2\x82", {}, false, mq::AssetKind::Css}};
  // The font is left out and the sheets are joined by a blank line. In the last one, c0, af, ed,
  // a0 and 80 each become a U+FFFD, five in all, while the cut-off pair e2 82 after the "x"
  // becomes just one.
  EXPECT_EQ(mq::bundle_css(list),
            "A\n\nB\n\n\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx\xef\xbf\xbd");
  EXPECT_EQ(mq::bundle_css({}), "");
}

TEST(AssetPaths, FinalComponent) {
  // Trailing slashes and "." parts are skipped, but a final ".." gives no name at all. A backslash
  // is an ordinary character here, so "a\b" stays whole.
  struct Case {
    const char* in;
    const char* out;  // null: none
  } cases[] = {{"a/b.png", "b.png"}, {"a/b/", "b"},  {"a/b/.", "b"}, {"a/./b", "b"}, {"/", nullptr},
               {"", nullptr},        {".", nullptr}, {"a/..", nullptr}, {"a//b//", "b"}, {"a\\b", "a\\b"}};
  for (const auto& c : cases) {
    auto got = mq::final_path_component(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

TEST(AssetPaths, FileUris) {
  // The host is not dropped: it becomes the first part of the path.
  EXPECT_EQ(mq::file_uri_path("file://host/a%20b.png"), "/host/a b.png");
  // Outer blanks, the query and the fragment are cut off.
  EXPECT_EQ(mq::file_uri_path(" file:///a.png?x#y "), "/a.png");
  EXPECT_EQ(mq::file_uri_path("file:////x"), "//x");
  EXPECT_EQ(mq::file_uri_path("file://%2Fx"), "/x");  // decoded leading "/" removed, then one added
  EXPECT_FALSE(mq::file_uri_path("file://"));
  EXPECT_FALSE(mq::file_uri_path("file://?q"));
  // The scheme is matched with case, so upper case is not taken as a file URI.
  EXPECT_FALSE(mq::file_uri_path("FILE:///a"));
}

TEST(AssetPaths, LookupKeysAndMediaTypes) {
  using Keys = std::vector<std::string>;
  // Keys are lower-cased, and the bare file name follows the full reference.
  EXPECT_EQ(mq::asset_lookup_keys("bundle://img/Logo.png"), (Keys{"bundle://img/logo.png", "logo.png"}));
  // For a file URI the decoded path comes before the URI itself.
  EXPECT_EQ(mq::asset_lookup_keys("file:///srv/Site/logo.png"),
            (Keys{"/srv/site/logo.png", "file:///srv/site/logo.png", "logo.png"}));
  // Backslashes turn into slashes, and a plain path gets no extra key for its file name.
  EXPECT_EQ(mq::asset_lookup_keys(" PICS\\Logo.PNG "), (Keys{"pics/logo.png"}));
  EXPECT_EQ(mq::asset_lookup_keys("a/.."), (Keys{"a/.."}));
  EXPECT_EQ(mq::asset_lookup_keys(" "), Keys{});
  EXPECT_EQ(mq::mime_type_for_path("x.JPEG?v=1#f"), "image/jpeg");
  EXPECT_EQ(mq::mime_type_for_path("a.svgz"), "image/svg+xml");
  EXPECT_EQ(mq::mime_type_for_path(".png"), "image/png");
  EXPECT_FALSE(mq::mime_type_for_path(".pn"));  // shorter than four bytes
  EXPECT_FALSE(mq::mime_type_for_path("a.tiff"));
  // "%25" decodes to "%", while the incomplete "%2" at the end is kept as written.
  EXPECT_EQ(mq::percent_decode("50%25%2"), "50%%2");
  // Decoding yields bytes first: e2 82 ac is valid UTF-8 and stays, but the lone ff becomes
  // U+FFFD.
  EXPECT_EQ(mq::percent_decode("%e2%82%ac%FF"), "\xe2\x82\xac\xef\xbf\xbd");
}

TEST(AssetPaths, ContentKinds) {
  const std::optional<std::string> none;
  EXPECT_EQ(mq::classify_asset_content(std::string("image/svg+xml"), "x", ""), "svg");
  EXPECT_EQ(mq::classify_asset_content(none, "A.SVG", ""), "svg");
  // A byte order mark and Unicode white space may stand before the tag.
  EXPECT_EQ(mq::classify_asset_content(none, "a", "\xef\xbb\xbf\xe2\x80\x83 <svg/>"), "svg");
  EXPECT_EQ(mq::classify_asset_content(none, "a", " <svg\xff"), "unknown");  // not UTF-8
  EXPECT_EQ(mq::classify_asset_content(none, "a", "\xff\xd8"), "raster_image");
  EXPECT_EQ(mq::classify_asset_content(none, "a", std::string("\x89PNG\r\n\x1a\n", 8)), "raster_image");
  // Seven of the eight signature bytes are not enough for a PNG.
  EXPECT_EQ(mq::classify_asset_content(none, "a", "\x89PNG\r\n\x1a"), "unknown");
  EXPECT_EQ(mq::redact_asset_reference("data:image/png;base64,AAAA"), "data:image/png;base64,<payload>");
  EXPECT_EQ(mq::redact_asset_reference("data:;base64,A"), "data:;base64,A");  // not Base64: no data URI
}

TEST(AssetSet, FirstMatchingAssetInListOrder) {
  mq::AssetList list = {
      {"logo", "f", {}, false, mq::AssetKind::Font},                   // never matched
      {"logo.png", "css", {}, false, mq::AssetKind::Css},               // matched by its name's extension
      {"logo.png", "img", std::string("/x/y.png"), false, mq::AssetKind::Image},
      {"other", "svg", std::string("file:///srv/pic.svg"), false, mq::AssetKind::Svg},
  };
  mq::AssetSet set(list);
  // The name is an exact match, but fonts are passed over.
  EXPECT_EQ(set.find("logo"), nullptr);
  ASSERT_NE(set.find("img/LOGO.png"), nullptr);
  // Two assets are called "logo.png"; the earlier one in the list wins, although the later one is
  // the image.
  EXPECT_EQ(set.find("img/LOGO.png")->bytes, "css");
  EXPECT_EQ(set.find("y.png")->bytes, "img");
  // An asset whose source is a file URI is found by its plain path, and below by its file name
  // alone.
  EXPECT_EQ(set.find("/srv/pic.svg")->bytes, "svg");
  EXPECT_EQ(set.find("pic.svg")->bytes, "svg");
  EXPECT_EQ(set.find(""), nullptr);
}

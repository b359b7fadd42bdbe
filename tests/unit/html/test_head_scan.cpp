// The style sheets a document carries, with the preferred style set.
#include <gtest/gtest.h>

#include "html/walk/head_scan.h"
#include "markup/html_parser.h"

using namespace miraloten;

namespace {

// "css@media" of each sheet found.
std::vector<std::string> sheets_of(std::string_view html) {
  std::vector<std::string> out;
  // The parse result is a temporary inside the range expression, which before C++23 is gone when
  // the first pass starts, so the sheets must not point into it.
  for (const html::HeadStyleSheet& s : html::scan_document_head(markup::parse_html_document(html)))
    out.push_back(s.media.empty() ? s.css : s.css + "@" + s.media);
  // A sheet with an empty media text yields its bare css, so media='' reads the same as no media
  // attribute.
  return out;
}

}  // namespace

// Untitled sheets are kept; titled ones only when their title is the chosen one. An empty
// default-style leaves the choice to the first title: A, untitled, B gives a, u.
TEST(HeadScan, PreferredSetAndOrder) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"<link rel=stylesheet href=a.css><meta name=x content=y><p>x", V{}},
      {"<style>a</style><style title=A>b</style><body><style>c</style>", V{"a", "b", "c"}},
      {"<style title=A>a</style><style>u</style><style title=B>b</style>", V{"a", "u"}},
      {"<meta http-equiv=Default-Style content=B><style title=A>a</style><style title=B>b</style>", V{"b"}},
      {"<meta http-equiv=default-style content=''><style title=A>a</style><style title=B>b</style>", V{"a"}},
      {"<link rel=' STYLESHEET ' href=x.css title=C><style title=D>d</style><style title=C>c</style>", V{"c"}},
      {"<link rel='alternate stylesheet' href=x.css title=C><style title=D>d</style><style title=C>c</style>",
       V{"d"}},
      {"<link rel=stylesheet title=C><style title=D>d</style><style title=C>c</style>", V{"d"}},
      {"<style type=text/less>l</style><style type=TEXT/CSS>c</style><style type=''>e</style>", V{"c", "e"}},
      {"<style media=print>p</style><style media=''>s</style>", V{"p@print", "s"}},
      {"<body><svg><style>s</style><link rel=stylesheet href=x.css title=Z></link></svg>"
       "<style title=A>a</style>",
       V{"s", "a"}},
  };
  // Whole lists are compared, so a wrong order or an extra sheet fails too.
  for (const auto& [html, expected] : cases) EXPECT_EQ(sheets_of(html), expected) << html;
}

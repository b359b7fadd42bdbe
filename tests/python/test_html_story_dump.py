"""Golden dumps of compiled stories: the tree of flowables, roles, reading
metadata and texts that the story compile hands to pagination."""
import ctypes

import pytest

from conftest import take_buffer


def _dump(hooks, html, css):
    f = hooks.mqh_html_story_dump
    f.restype = ctypes.c_void_p
    n = ctypes.c_size_t()
    h, c = html.encode(), css.encode()
    ptr = f(h, len(h), c, len(c), ctypes.byref(n))
    return take_buffer(hooks, ptr, n.value).decode("utf-8")


GOLDEN = [
    (
        '<h1>Title</h1><div>Hello <b>world</b></div>',
        '',
        """\
MetaFlowable {mq.reading.layout=block}
  ContainerFlowable
    MetaFlowable {mq.reading.layout=block}
      ContainerFlowable
        CssLineBoxFlowable
          Paragraph [H1] "Title"
    MetaFlowable {mq.reading.layout=block}
      ContainerFlowable
        InlineBlockLayoutFlowable
          CssLineBoxFlowable
            Paragraph ""
          CssLineBoxFlowable
            Paragraph [Span] "Hello"
          CssLineBoxFlowable
            CollapsibleSpaceFlowable " "
          CssLineBoxFlowable
            Paragraph [Span] "world"
""",
    ),
    (
        '<ol><li>Milk</li><li>Eggs</li></ol>',
        '',
        """\
MetaFlowable {mq.reading.layout=block}
  ContainerFlowable
    MetaFlowable {mq.reading.layout=block}
      CssPixelHeightFlowable
        ContainerFlowable [L] numbering=Decimal
          MetaFlowable {mq.reading.layout=block}
            ContainerFlowable [LI]
              CssLineBoxFlowable
                ListItemFlowable
                  Paragraph [Lbl] "1. "
                  ContainerFlowable [LBody]
                    InlineBlockLayoutFlowable
                      Paragraph [Span] "Milk"
          MetaFlowable {mq.reading.layout=block}
            ContainerFlowable [LI]
              CssLineBoxFlowable
                ListItemFlowable
                  Paragraph [Lbl] "2. "
                  ContainerFlowable [LBody]
                    InlineBlockLayoutFlowable
                      Paragraph [Span] "Eggs"
""",
    ),
    (
        '<table border=1><caption>c</caption><tr><td>a</td></tr></table>',
        '',
        """\
MetaFlowable {mq.reading.layout=block}
  ContainerFlowable
    MetaFlowable {mq.reading.layout=block}
      MetaFlowable {mq.owner.tag=tablemq.owner.selector=table:nth-of-type(1)mq.owner.dom_path=html:nth-of-type(1) > body:nth-of-type(1) > table:nth-of-type(1)}
        ContainerFlowable
          ContainerFlowable [Caption]
            Paragraph [Caption] "c"
          TableFlowable
""",
    ),
    (
        '<figure>f</figure><dl><dt>A</dt><dd>1</dd></dl>',
        '',
        """\
MetaFlowable {mq.reading.layout=block}
  ContainerFlowable
    MetaFlowable {mq.reading.layout=block}
      MetaFlowable {mq.owner.tag=figuremq.owner.selector=figure:nth-of-type(1)mq.owner.dom_path=html:nth-of-type(1) > body:nth-of-type(1) > figure:nth-of-type(1)}
        ContainerFlowable [Figure]
          CssLineBoxFlowable
            Paragraph [P] "f"
    MetaFlowable {mq.reading.layout=block}
      MetaFlowable {mq.owner.tag=dlmq.owner.selector=dl:nth-of-type(1)mq.owner.dom_path=html:nth-of-type(1) > body:nth-of-type(1) > dl:nth-of-type(1)}
        ContainerFlowable [L] numbering=Description
          ContainerFlowable [LI]
            MetaFlowable {mq.reading.layout=block}
              ContainerFlowable
                CssLineBoxFlowable
                  Paragraph [Lbl] "A"
            MetaFlowable {mq.reading.layout=block}
              ContainerFlowable
                CssLineBoxFlowable
                  Paragraph [LBody] "1"
""",
    ),
    (
        '<section><p>A</p><p class=s>B</p></section><div id=c>x</div>',
        "section { column-count: 2 } .s { column-span: all } #c { display: contents } #c::before { content: 'b' }",
        """\
MetaFlowable {mq.reading.layout=block}
  ContainerFlowable
    MetaFlowable {mq.reading.layout=block}
      MetaFlowable {mq.owner.tag=sectionmq.owner.selector=section:nth-of-type(1)mq.owner.dom_path=html:nth-of-type(1) > body:nth-of-type(1) > section:nth-of-type(1)}
        ContainerFlowable
          MultiColumnFlowable columns=2
            MetaFlowable {mq.reading.layout=block}
              ContainerFlowable
                CssLineBoxFlowable
                  Paragraph [P] "A"
          MetaFlowable {mq.reading.layout=block}
            MetaFlowable {mq.owner.tag=pmq.owner.selector=p.s:nth-of-type(2)mq.owner.dom_path=html:nth-of-type(1) > body:nth-of-type(1) > section:nth-of-type(1) > p.s:nth-of-type(2)mq.owner.classes=s}
              ContainerFlowable
                CssLineBoxFlowable
                  Paragraph [P] "B"
    InlineBlockLayoutFlowable
      Paragraph "b"
      Paragraph [Span] "x"
""",
    ),
]


@pytest.mark.parametrize("html,css,expected", GOLDEN)
def test_story_dump_matches_golden(hooks, html, css, expected):
    assert _dump(hooks, html, css) == expected

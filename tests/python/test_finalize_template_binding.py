"""The engine option `template_binding` read from Python and applied to pages
of Meta markers, through the boundary probe ("probe.template_bindings":
the option, then one list of (key, value) pairs per page)."""
import pytest

OPTION = ("template_binding must be a dict like {'default_template_id':'tpl-default','by_page_template':"
          "{'Page1':'tpl-a'},'by_feature':{'i9':'tpl-b'},'feature_prefix':'mq.feature.'}")


class D(dict):
    pass


class Claims:
    """Claims to be a dict without being one."""

    @property
    def __class__(self):
        return dict


class Key(str):
    pass


def bind(probe, option, pages):
    return probe._dispatch(None, "probe.template_bindings", [option, pages])


@pytest.mark.parametrize("option, message", [
    (None, OPTION),
    ([("default_template_id", "x")], OPTION),
    (Claims(), OPTION),
    ({"default_template_id": None}, "template_binding.default_template_id must be a string"),
    ({"default_template_id": " \u3000"}, "template_binding.default_template_id cannot be empty"),
    ({"feature_prefix": 5}, "template_binding.feature_prefix must be a string"),
    ({"feature_prefix": ""}, "template_binding.feature_prefix cannot be empty"),
    ({"by_page_template": [("a", "b")]}, "template_binding.by_page_template must be a dict[str, str]"),
    ({"by_page_template": {1: "b"}}, "template_binding.by_page_template keys must be strings"),
    ({"by_page_template": {"a": None}}, "template_binding.by_page_template values must be strings"),
    ({"by_page_template": {"a": " "}}, "template_binding.by_page_template entries cannot be empty"),
    ({"by_feature": None}, "template_binding.by_feature must be a dict[str, str]"),
    ({"by_feature": {"": "x"}}, "template_binding.by_feature entries cannot be empty"),
    # The first failing test ends the parse: the default is looked at first.
    ({"by_feature": None, "default_template_id": 3}, "template_binding.default_template_id must be a string"),
    # Entries in the dict's order: the key of the second entry fails before the value of the third.
    ({"by_feature": {"a": "x", 2: "y", "c": 3}}, "template_binding.by_feature keys must be strings"),
])
def test_option_errors(probe, option, message):
    with pytest.raises(ValueError) as e:
        bind(probe, option, [])
    assert str(e.value) == message


def test_accepted_options_and_resolutions(probe):
    # Unknown keys are ignored, subclasses of dict and str count, texts stay untrimmed.
    option = D(default_template_id=" tpl-d ", by_page_template={Key("Cover"): "tpl-c"},
               by_feature={"a": "tpl-x", "b": "tpl-x"}, feature_prefix="f:", extra=object())
    pages = [
        [("mq.page_template", "Cover"), ("f:b", "on"), ("f:a", "")],
        [("mq.page_template", "Cover"), ("f:a", "no")],
        [("mq.feature.a", "1")],
    ]
    assert bind(probe, option, pages) == [
        {"page_index": 0, "page": 1, "page_template_name": "Cover", "feature_hits": ["a", "b"],
         "template_id": "tpl-x", "source": "feature"},
        {"page_index": 1, "page": 2, "page_template_name": "Cover", "feature_hits": [], "template_id": "tpl-c",
         "source": "page_template"},
        {"page_index": 2, "page": 3, "page_template_name": None, "feature_hits": [], "template_id": " tpl-d ",
         "source": "default"},
    ]
    assert bind(probe, {}, []) == []


@pytest.mark.parametrize("option, pages, message", [
    ({"by_feature": {"a": "tpl-x", "b": "tpl-y"}, "default_template_id": "d"},
     [[], [("mq.feature.b", ""), ("mq.feature.a", "TRUE")]],
     'ambiguous feature bindings on page 2: features=["a", "b"] template_ids={"tpl-x", "tpl-y"}'),
    ({}, [[("mq.feature.a", "")]], "no template binding for page 1 (template_name=None)"),
    ({"by_page_template": {"Cover": "c"}}, [[("mq.page_template", "Cover")], [("mq.page_template", "Body")]],
     'no template binding for page 2 (template_name=Some("Body"))'),
])
def test_resolution_errors(probe, option, pages, message):
    with pytest.raises(ValueError) as e:
        bind(probe, option, pages)
    assert str(e.value) == "invalid configuration: " + message

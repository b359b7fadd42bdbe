import _miraloten


def test_module_has_dispatch():
    assert callable(_miraloten._dispatch)

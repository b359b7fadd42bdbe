"""Quick start: imports the module and shows what it can do today: until
rendering is available, the PDF profile catalog.
"""
import _miraloten

catalog = _miraloten._dispatch(None, "pdf_profile_catalog", [])
print(f"{len(catalog)} PDF profiles:")
for entry in catalog:
    print(entry)

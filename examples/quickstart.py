"""Quick start: imports the module and shows what it can do today.

Once rendering is available this renders examples/invoice.html to invoice.pdf;
until then it prints the PDF profile catalog.
"""
import _miraloten

catalog = _miraloten._dispatch(None, "pdf_profile_catalog", [])
print(f"{len(catalog)} PDF profiles:")
for entry in catalog:
    print(entry)

"""Runs hoarscan-report --json on each file and validates the document against the
schema; checks as well that NaN came out as null, never as a bare NaN token.

Usage: validate_report_json.py HOARSCAN_REPORT SCHEMA FILE.mtz...
"""
import json
import subprocess
import sys

import jsonschema


def reject_constant(name):
    raise ValueError(f"bare {name} in the JSON output")


def main():
    program, schema_path, *files = sys.argv[1:]
    with open(schema_path) as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft7Validator.check_schema(schema)
    nulls = 0
    for path in files:
        run = subprocess.run([program, "--json", "-", path], capture_output=True, text=True,
                             check=True)
        document = json.loads(run.stdout, parse_constant=reject_constant)
        jsonschema.validate(document, schema, cls=jsonschema.Draft7Validator)
        nulls += sum(ring["score_highest"] is None for ring in document["rings"])
        print(f"{path}: valid, verdict {document['verdict']}")
    # Some ring lies beyond the data in these files: its NaN must have become null.
    if nulls == 0:
        sys.exit("no null score_highest in any document")


if __name__ == "__main__":
    main()

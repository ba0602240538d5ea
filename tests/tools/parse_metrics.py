#!/usr/bin/env python3
"""Reads a Prometheus text exposition with the Prometheus client library's
own parser and prints its families as one JSON object:
{"family": {"type": ..., "help": ..., "samples": {"sample": value}}}, each
sample named as name{label="value",...} with its labels sorted by name.
Exits 1 with a line naming the fault when the text does not parse, or when a
family has no TYPE or HELP line."""

import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def sample_key(sample):
    labels = ",".join(f'{k}="{v}"' for k, v in sorted(sample.labels.items()))
    return f"{sample.name}{{{labels}}}" if labels else sample.name


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    families = {}
    try:
        for family in text_string_to_metric_families(text):
            if family.type == "unknown":
                raise ValueError(f"{family.name}: no TYPE line")
            if not family.documentation:
                raise ValueError(f"{family.name}: no HELP line")
            families[family.name] = {
                "type": family.type,
                "help": family.documentation,
                "samples": {sample_key(s): s.value for s in family.samples},
            }
    except ValueError as e:
        print(f"parse_metrics: {e}", file=sys.stderr)
        return 1
    print(json.dumps(families))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

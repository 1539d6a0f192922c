#!/usr/bin/env python3
"""Writes the table of SPIR-V opcode names from the SPIRV-Headers core grammar: one
{opcode, "OpName"} entry per opcode, sorted by opcode, the first name of each opcode kept."""
import json
import sys

grammar_path, output_path = sys.argv[1], sys.argv[2]
with open(grammar_path, encoding="utf-8") as grammar_file:
    grammar = json.load(grammar_file)
names = {}
for instruction in grammar["instructions"]:
    names.setdefault(instruction["opcode"], instruction["opname"])
with open(output_path, "w", encoding="utf-8") as output:
    output.write("// Generated from the SPIR-V core grammar; do not edit.\n")
    for opcode in sorted(names):
        output.write('{%d, "%s"},\n' % (opcode, names[opcode]))

#!/usr/bin/env python3
"""Turns MetricCatalogue.tsv into the catalogue's C++ sources.

    generate_metric_catalogue.py <MetricCatalogue.tsv> <output folder>

Writes, into the output folder:
  KairoTelemetryAPIMetrics.inc         public metric method declarations (inside the class)
  KairoTelemetryAPIPrivateMetrics.inc  private ones (the hardware events of the login batch)
  MetricTypeLists.h                    one type list per recorded event, and the method table
  MetricCatalogueTables.cpp            names table, criticality table, type lists, method table
  KairoTelemetryAPIPlainMetrics.cpp    the methods that only forward their arguments

The data file is checked on the way: a row whose code count differs from the type count of a
method recording it would shift every later value of that event, so it stops the build.
"""

import os
import re
import sys

METRIC_COUNT = 455
TYPE_CODES = {'u8': 1, 'i16': 2, 'u16': 3, 'i32': 4, 'u32': 5, 'i64': 6, 'u64': 7, 'text': 8}
TYPE_NAMES = {1: 'TELEMETRY_FORMAT_INT8', 2: 'TELEMETRY_FORMAT_INT16', 3: 'TELEMETRY_FORMAT_UINT16',
              4: 'TELEMETRY_FORMAT_INT32', 5: 'TELEMETRY_FORMAT_UINT32', 6: 'TELEMETRY_FORMAT_INT64',
              7: 'TELEMETRY_FORMAT_UINT64', 8: 'TELEMETRY_FORMAT_STRING8'}
# How a parameter travels through the variable arguments for each attribute type.
PASS = {'u8': 'static_cast<int>({})', 'i16': 'static_cast<int>({})', 'u16': 'static_cast<unsigned int>({})',
        'i32': 'static_cast<std::int32_t>({})', 'u32': 'static_cast<std::uint32_t>({})',
        'i64': 'static_cast<std::int64_t>({})', 'u64': 'static_cast<std::uint64_t>({})', 'text': '{}'}
HELPERS = {'JsonEscape': 'VelmarTelemetry::JsonEscape(VelmarTelemetry::MetricText({}))',
           'FileNameOf': 'VelmarTelemetry::FileNameOf({})',
           'WithoutQueryValues': 'VelmarTelemetry::WithoutQueryValues({})'}
# Codes that are not four characters long and are carried as they stand.
LONG_OR_SHORT_CODES = {'state', 'mfest', 'srs', 'Trial', 'message'}
BODIES = {'plain', 'custom', 'stateful'}


class CatalogueError(Exception):
    pass


def fail(line_no, text):
    raise CatalogueError(f'MetricCatalogue.tsv:{line_no}: {text}')


def parse(path):
    rows, methods = {}, []
    with open(path, encoding='ascii') as f:
        for line_no, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            fields = line.split('\t')
            if fields[0] == 'row':
                rows_add(rows, line_no, fields)
            elif fields[0] == 'method':
                methods.append(method_parse(line_no, fields))
            else:
                fail(line_no, f'unknown record "{fields[0]}"')
    return rows, methods


def rows_add(rows, line_no, fields):
    if len(fields) != 6:
        fail(line_no, 'a row has 6 fields')
    _, id_text, cat_text, crit_text, codes_text, attrs_text = fields
    metric_id = int(id_text)
    if not 0 <= metric_id < METRIC_COUNT or metric_id in rows:
        fail(line_no, f'id {metric_id} out of range or repeated')
    codes = codes_text.split('/')
    if len(codes) != 3 or any(len(c) != 4 for c in codes):
        fail(line_no, 'module/group/string are three four-character codes')
    attrs = []
    if attrs_text != '-':
        for item in attrs_text.split(' '):
            code, _, type_name = item.partition(':')
            if type_name not in TYPE_CODES:
                fail(line_no, f'unknown attribute type "{type_name}"')
            if len(code) != 4 and code not in LONG_OR_SHORT_CODES:
                fail(line_no, f'attribute code "{code}" is not four characters')
            attrs.append((code, type_name))
    category = int(cat_text)
    if not 0 <= category <= 55:
        fail(line_no, f'category {category} out of range')
    rows[metric_id] = dict(id=metric_id, category=category, critical=crit_text == '1', codes=codes,
                           attrs=attrs, line=line_no)


def split_params(text):
    if text == '-':
        return []
    params = []
    for part in [p.strip() for p in text.split(',')]:
        m = re.match(r'^(.*?)\s*(\w+)$', part)
        if not m:
            raise ValueError(part)
        params.append((m.group(1), m.group(2)))
    return params


def method_parse(line_no, fields):
    if len(fields) != 7:
        fail(line_no, 'a method has 7 fields')
    _, name, body, access, ids_text, params_text, args_text = fields
    if body not in BODIES or access not in ('public', 'private'):
        fail(line_no, f'bad body "{body}" or access "{access}"')
    ids = [] if ids_text == '-' else [int(x) for x in ids_text.split(',')]
    return dict(name=name, body=body, access=access, ids=ids, params=split_params(params_text),
                args=args_text, line=line_no)


def check(rows, methods):
    if sorted(rows) != list(range(METRIC_COUNT)):
        raise CatalogueError(f'the catalogue needs rows 0 to {METRIC_COUNT - 1}')
    for m in methods:
        for metric_id in m['ids']:
            if metric_id not in rows:
                fail(m['line'], f'{m["name"]} records unknown id {metric_id}')
        if m['body'] == 'plain':
            if len(m['ids']) != 1:
                fail(m['line'], f'{m["name"]}: a forwarding method records one row')
            attrs = rows[m['ids'][0]]['attrs']
            if len(plain_arguments(m)) != len(attrs):
                fail(m['line'], f'{m["name"]}: {len(plain_arguments(m))} arguments for {len(attrs)} attribute codes')


def plain_arguments(m):
    if m['args'] == '-':
        return [name for _, name in m['params']]
    if m['args'] == '()':
        return []
    return [a.strip() for a in m['args'].split(',')]


def type_list_name(m, index):
    return m['name'] if index == 0 else f'{m["name"]}_{index + 1}'


def type_lists(methods):
    """(type list name, metric id) of every recorded event, once per name (overloads share one)."""
    seen = set()
    for m in methods:
        for index, metric_id in enumerate(m['ids']):
            name = type_list_name(m, index)
            if name not in seen:
                seen.add(name)
                yield name, metric_id


def signature(m, with_names=True, used=None):
    parts = []
    for ctype, name in m['params']:
        if with_names and (used is None or name in used):
            parts.append(f'{ctype} {name}')
        else:
            parts.append(f'{ctype} /*{name}*/')
    return ', '.join(parts)


def c_text(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


GENERATED = '// Generated by generate_metric_catalogue.py from MetricCatalogue.tsv; edit the data file.\n'


def declarations(methods, access):
    out = [GENERATED]
    for m in methods:
        if m['access'] == access:
            out.append(f'void {m["name"]}({signature(m)});\n')
    return ''.join(out)


def type_lists_header(rows, methods):
    out = [GENERATED, '#pragma once\n\n',
           '#include "TelemetryAPI/dev/source/TelemetryDataFormatTypes.h"\n\n',
           '#include <cstddef>\n#include <cstdint>\n\n',
           'namespace VelmarTelemetry {\n\n',
           '// One recorded event of one metric method: what the method passes to the capture call.\n',
           'struct MetricMethodRecord {\n    const char* method;\n    std::uint32_t metricId;\n',
           '    std::uint32_t category;\n    const TelemetryDataFormatTypes* types;\n};\n\n',
           f'constexpr std::uint32_t kMetricCount = {METRIC_COUNT};\n',
           'extern const MetricMethodRecord metricMethodRecords[];\n',
           'extern const std::size_t metricMethodRecordCount;\n\n',
           'namespace MetricTypeLists {\n']
    for name, _ in type_lists(methods):
        out.append(f'extern const TelemetryDataFormatTypes {name}[];\n')
    out.append('} // namespace MetricTypeLists\n\n')
    for space, key in (('MetricIdOf', 'id'), ('MetricCategoryOf', 'category')):
        out.append(f'namespace {space} {{\n')
        for name, metric_id in type_lists(methods):
            out.append(f'constexpr std::uint32_t {name} = {rows[metric_id][key]};\n')
        out.append(f'}} // namespace {space}\n\n')
    out.append('} // namespace VelmarTelemetry\n')
    return ''.join(out)


def tables_source(rows, methods):
    out = [GENERATED, '#include "TelemetryAPI/dev/source/TelemetryMetricTables.h"\n',
           '#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"\n\n',
           'namespace VelmarTelemetry {\n\nnamespace {\n\n']
    for i in range(METRIC_COUNT):
        r = rows[i]
        codes = r['codes'] + [c for c, _ in r['attrs']]
        out.append(f'const char* const row{i}[] = {{{", ".join(c_text(c) for c in codes)}, nullptr}};\n')
    out.append('\n// Readers walk the rows up to the null end marker.\n')
    out.append(f'const char* const* const metricNamesTable[kMetricCount + 1] = {{\n')
    for i in range(METRIC_COUNT):
        out.append(f'    row{i},\n')
    out.append('    nullptr,\n};\n\n')
    out.append('const unsigned char metricCriticalityTable[kMetricCount] = {\n')
    flags = ['1' if rows[i]['critical'] else '0' for i in range(METRIC_COUNT)]
    for start in range(0, METRIC_COUNT, 32):
        out.append('    ' + ', '.join(flags[start:start + 32]) + ',\n')
    out.append('};\n\n} // namespace\n\n')
    out.append('const char* const* getMetricNamesRow(std::uint32_t metricId)\n{\n'
               '    return metricId < kMetricCount ? metricNamesTable[metricId] : nullptr;\n}\n\n')
    out.append('bool isMetricCritical(std::uint32_t metricId)\n{\n'
               '    return metricId < kMetricCount && metricCriticalityTable[metricId] != 0;\n}\n\n')
    out.append('namespace MetricTypeLists {\n')
    for name, metric_id in type_lists(methods):
        entries = ['TELEMETRY_FORMAT_UINT32', 'TELEMETRY_FORMAT_UINT32']
        entries += [TYPE_NAMES[TYPE_CODES[t]] for _, t in rows[metric_id]['attrs']]
        entries.append('TELEMETRY_FORMAT_END')
        out.append(f'const TelemetryDataFormatTypes {name}[] = {{{", ".join(entries)}}};\n')
    out.append('} // namespace MetricTypeLists\n\n')
    out.append('const MetricMethodRecord metricMethodRecords[] = {\n')
    for m in methods:
        for index, metric_id in enumerate(m['ids']):
            out.append(f'    {{"{m["name"]}", {metric_id}, {rows[metric_id]["category"]}, '
                       f'MetricTypeLists::{type_list_name(m, index)}}},\n')
    out.append('};\n')
    out.append('const std::size_t metricMethodRecordCount = sizeof(metricMethodRecords) / sizeof(metricMethodRecords[0]);\n\n')
    out.append('} // namespace VelmarTelemetry\n')
    return ''.join(out)


def plain_body(m, rows):
    row = rows[m['ids'][0]]
    args = plain_arguments(m)
    params = {name for _, name in m['params']}
    lines, values, used = [], [], set()
    for index, (arg, (_, type_name)) in enumerate(zip(args, row['attrs'])):
        helper = re.match(r'^(\w+)\((\w+)\)$', arg)
        if arg.startswith('"'):
            if type_name != 'text':
                fail(m['line'], f'{m["name"]}: a literal fills a text attribute')
            values.append(arg)
            continue
        if helper:
            if helper.group(1) not in HELPERS or helper.group(2) not in params or type_name != 'text':
                fail(m['line'], f'{m["name"]}: unknown helper or parameter in "{arg}"')
            used.add(helper.group(2))
            lines.append(f'    const YarroSTL::string8 value{index} = {HELPERS[helper.group(1)].format(helper.group(2))};\n')
            values.append(f'value{index}.c_str()')
            continue
        name = arg.rstrip('?')
        if name not in params:
            fail(m['line'], f'{m["name"]}: "{arg}" is not a parameter')
        used.add(name)
        if arg.endswith('?'):
            values.append(f'VelmarTelemetry::MetricText({name})')
        else:
            values.append(PASS[type_name].format(name))
    call = ['MetricTypeLists::' + type_list_name(m, 0), f'std::uint32_t{{{row["id"]}}}',
            f'std::uint32_t{{{row["category"]}}}'] + values
    text = f'void KairoTelemetryAPI::{m["name"]}({signature(m, used=used)})\n{{\n'
    text += ''.join(lines)
    text += f'    CaptureTelemetryData({", ".join(call)});\n}}\n\n'
    return text


def plain_source(rows, methods):
    out = [GENERATED, '#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"\n',
           '#include "TelemetryAPI/dev/source/TelemetryEscape.h"\n',
           '#include "TelemetryAPI/dev/source/metrics/MetricArguments.h"\n',
           '#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"\n\n',
           'using namespace VelmarTelemetry;\n\n']
    for m in methods:
        if m['body'] == 'plain':
            out.append(plain_body(m, rows))
    return ''.join(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        rows, methods = parse(argv[1])
        check(rows, methods)
        outputs = {
            'KairoTelemetryAPIMetrics.inc': declarations(methods, 'public'),
            'KairoTelemetryAPIPrivateMetrics.inc': declarations(methods, 'private'),
            'MetricTypeLists.h': type_lists_header(rows, methods),
            'MetricCatalogueTables.cpp': tables_source(rows, methods),
            'KairoTelemetryAPIPlainMetrics.cpp': plain_source(rows, methods),
        }
    except CatalogueError as error:
        sys.stderr.write(f'{error}\n')
        return 1
    os.makedirs(argv[2], exist_ok=True)
    for name, text in outputs.items():
        write_if_changed(os.path.join(argv[2], name), text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))

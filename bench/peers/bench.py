#!/usr/bin/env python3
"""Whole-page captures side by side: kw52-snap, Playwright (Chromium),
CutyCapt and wkhtmltoimage on the same pages of the local test site at a
1024-px width. For each tool and page: whole-process wall time (median of
RUNS timed runs), peak memory of the process tree (sum of PSS, sampled in
one more run that is not timed), output size, and whether the picture is
right (each band's colour at its place).
Then a batch of 20 pages: one kw52-snap call against 20 screenshots in one
Playwright browser. Prints a table and writes bench/results.md."""
import argparse, os, platform, re, shutil, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
PALETTE = [0xff0000, 0x00c000, 0x0000ff, 0xffff00, 0xff8000, 0x8000ff]
HEADER, HEADER_H, BLOCK, FIXED_BAND = 0xff00ff, 60, 0x00ffff, 1000
VIEW_W, VIEW_H = 1024, 768


def tree_pss_kb(root):
    """PSS of `root` and all its descendants, in kB."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f'/proc/{pid}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def measure(cmd, env, timeout, sample=True):
    """Runs cmd; returns (seconds, peak tree PSS in MB, exit status, stderr).
    Without `sample` the memory is not read (peak 0): reading every process's
    PSS every 20 ms takes a good part of a 2-core machine and slows the tool
    down, so times come from runs that are only timed."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    peak = 0
    err_chunks = []
    import threading
    reader = threading.Thread(target=lambda: err_chunks.append(proc.stderr.read()))
    reader.start()
    if sample:
        while proc.poll() is None:
            peak = max(peak, tree_pss_kb(proc.pid))
            if time.monotonic() - start > timeout:
                os.killpg(proc.pid, 9)
                break
            time.sleep(0.02)
    else:
        # A plain wait: Popen.wait(timeout) polls in steps of up to 50 ms,
        # which would round short runs up; a timer ends a run that hangs.
        timer = threading.Timer(timeout, lambda: os.killpg(proc.pid, 9))
        timer.start()
        proc.wait()
        timer.cancel()
    proc.wait()
    seconds = time.monotonic() - start
    reader.join()
    try:
        os.killpg(proc.pid, 9)  # anything the tool left behind
    except ProcessLookupError:
        pass
    return seconds, peak / 1024, proc.returncode, b''.join(err_chunks).decode(errors='replace')


def band_checks(heights, width, left=0):
    checks, top = [], 0
    for i, h in enumerate(heights):
        colour = PALETTE[i % len(PALETTE)]
        for y in (top + 1, top + h // 2, top + h - 2):
            for x in (left + 10, (left + width) // 2, width - 40):
                checks.append(f'{x},{y},{colour:06x}')
        top += h
    return checks


# The pages of tests/site/pages_capture.h: bands of 1000 px in the palette.
CAPTURE_BAND, SIDEBAR_W, SIDEBAR = 1000, 240, 0x404040
LAZY_IMAGE_H, LAZY_IMAGE, LATE_BAND = 500, 0x008080, 0x804000


def lazy_checks(height, width):
    checks = [f'{width // 2},{CAPTURE_BAND // 2},{PALETTE[0]:06x}']
    for top in range(CAPTURE_BAND, height, CAPTURE_BAND):
        for y in (top + 1, top + LAZY_IMAGE_H // 2, top + LAZY_IMAGE_H - 2):
            checks.append(f'{width // 2},{y},{LAZY_IMAGE:06x}')
        checks.append(f'{width // 2},{top + LAZY_IMAGE_H + 100},ffffff')
    return checks


def late_font_checks(width):
    x = width // 2
    return ([f'{x},{y},{PALETTE[0]:06x}' for y in (100, 500, CAPTURE_BAND - 2)] +
            [f'{x},{y},{LATE_BAND:06x}' for y in (CAPTURE_BAND + 1, CAPTURE_BAND + 1000, 2998)])


def fixed_checks(height, width):
    x = width // 2
    checks = [f'{x},0,{HEADER:06x}', f'{x},{HEADER_H - 1},{HEADER:06x}',
              f'{x},{HEADER_H + 1},{BLOCK:06x}', f'{x},{HEADER_H + VIEW_H - 2},{BLOCK:06x}',
              f'{x},{HEADER_H + VIEW_H + 1},{PALETTE[0]:06x}']
    top, i = HEADER_H + VIEW_H, 0
    while top + FIXED_BAND <= height:
        checks.append(f'{x},{top + FIXED_BAND // 2},{PALETTE[i % len(PALETTE)]:06x}')
        top += FIXED_BAND
        i += 1
    return checks + [f'count:{x},{HEADER:06x}', f'count:{x},{BLOCK:06x}']


class Page:
    def __init__(self, name, path, height, kind, heights=None):
        self.name, self.path, self.height, self.kind, self.heights = name, path, height, kind, heights

    def verdict(self, checker, picture):
        """'ok' or what is wrong with the picture."""
        if not os.path.exists(picture):
            return 'no file'
        out = subprocess.run([checker, picture], capture_output=True, text=True).stdout.split()
        if len(out) < 3 or out[2] == '-1':
            return 'unreadable'
        width = int(out[0])
        checks = (band_checks(self.heights, width) if self.kind == 'bands'
                  else band_checks(self.heights, width, SIDEBAR_W) if self.kind == 'sidebar'
                  else fixed_checks(self.height, width) if self.kind == 'fixed'
                  else lazy_checks(self.height, width) if self.kind == 'lazy'
                  else late_font_checks(width) if self.kind == 'latefont' else [])
        if self.kind == 'sidebar':
            checks += [f'{SIDEBAR_W // 2},10,{SIDEBAR:06x}', f'{SIDEBAR_W // 2},{VIEW_H + 10},ffffff']
        out = subprocess.run([checker, picture] + checks, capture_output=True, text=True).stdout.split()
        w, h, bad = int(out[0]), int(out[1]), int(out[2])
        problems = []
        if h != self.height:
            problems.append(f'height {h}')
        if bad:
            problems.append(f'{bad} wrong px')
        if self.kind == 'fixed':
            header_rows, block_rows = int(out[3]), int(out[4])
            if header_rows != HEADER_H:
                problems.append(f'header {header_rows} rows')
            if block_rows != VIEW_H:
                problems.append(f'100vh {block_rows} rows')
        return 'ok' if not problems else ', '.join(problems)


# Pages whose content arrives late on purpose (images once scrolled into
# view, a web font after 1.5 s): a correct picture waits for it, so they are
# left out of the time target against Playwright, which does not wait.
WAITING_PAGES = ('lazy images, 8,000', 'late web font, 3,000')

# Runs longer than this (seconds) are timed once instead of --runs times.
SLOW_RUN_S = 30


def pages():
    result = []
    for total in (800, 5000, 20000, 40000, 100000, 300000, 2000000):
        heights = [total // 10] * 10
        result.append(Page(f'bands {total:,}', '/bands?h=' + ','.join(map(str, heights)), total, 'bands', heights))
    result.append(Page('article 8,000', '/article', 8000, 'article'))
    result.append(Page('fixed header + 100vh, 5,000', '/fixed?h=5000', 5000, 'fixed'))
    result.append(Page('fixed header + 100vh, 40,000', '/fixed?h=40000', 40000, 'fixed'))
    # Pages that make captures hard.
    capture = [CAPTURE_BAND] * 10
    result.append(Page('quirks mode, 10,000', '/quirks?h=10000', 10000, 'bands', capture))
    result.append(Page('body scroller, 10,000', '/bodyscroll?h=10000', 10000, 'bands', capture))
    result.append(Page('main scroller + fixed sidebar, 10,000', '/mainscroll?h=10000', 10000, 'sidebar', capture))
    result.append(Page('lazy images, 8,000', '/lazy?h=8000&ms=300', 8000, 'lazy'))
    result.append(Page('late web font, 3,000', '/latefont?ms=1500', 3000, 'latefont'))
    return result


def tools(args, out):
    env = dict(os.environ)
    headless = dict(env)
    headless.pop('DISPLAY', None)
    qt = dict(headless, QT_QPA_PLATFORM='offscreen')
    return {
        'kw52-snap': (lambda url, o: [args.snap, '-q', '-o', o, url], headless),
        # The same capture written as lossless WebP (checked once decoded by dwebp).
        'kw52-snap-webp': (lambda url, o: [args.snap, '-q', '-o', o, url], headless),
        'playwright': (lambda url, o: ['node', os.path.join(HERE, 'playwright_shot.js'), o, url], headless),
        'cutycapt': (lambda url, o: ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', 'cutycapt',
                                     f'--url={url}', f'--out={o}', f'--min-width={VIEW_W}', f'--min-height={VIEW_H}'],
                     headless),
        'wkhtmltoimage': (lambda url, o: ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', 'wkhtmltoimage',
                                          '-q', '--width', str(VIEW_W), url, o], headless),
    }


def replace_section(path, begin, end, section):
    """Puts `section` (which starts with `begin` and ends with `end`) into the
    results file in place of the one between those marks, or at its end."""
    text = open(path).read() if os.path.exists(path) else ''
    if begin in text and end in text:
        text = text[:text.index(begin)] + section + text[text.index(end) + len(end):]
    else:
        text = text.rstrip('\n') + '\n\n' + section + '\n'
    with open(path, 'w') as f:
        f.write(text)


def machine():
    cpu = 'unknown CPU'
    try:
        with open('/proc/cpuinfo') as f:
            cpu = re.search(r'model name\s*:\s*(.*)', f.read()).group(1)
    except (OSError, AttributeError):
        pass
    with open('/proc/meminfo') as f:
        mem = int(f.readline().split()[1]) // 1024
    try:
        with open('/etc/debian_version') as f:
            debian = 'Debian ' + f.read().strip()
    except OSError:
        debian = platform.platform()
    def version(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True, timeout=20).stdout.strip().splitlines()[0]
        except Exception:
            return '?'
    return (f'{cpu}, {os.cpu_count()} cores, {mem:,} MB RAM, {debian}, kernel {platform.release()}; '
            f'{version(["chromium", "--version"])}; playwright-core {args_playwright_version()}; '
            f'{version(["wkhtmltoimage", "--version"])}; CutyCapt (Debian {version(["dpkg-query", "-W", "-f=${Version}", "cutycapt"])}); '
            f'WebKitGTK {version(["pkg-config", "--modversion", "webkit2gtk-4.1"])}')


def args_playwright_version():
    try:
        import json
        with open(os.path.join(BENCH, 'node_modules', 'playwright-core', 'package.json')) as f:
            return json.load(f)['version']
    except Exception:
        return '?'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--snap', required=True)
    parser.add_argument('--site', required=True, help='the running test site, http://127.0.0.1:PORT')
    parser.add_argument('--checker', required=True)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--timeout', type=float, default=300)
    parser.add_argument('--only', default='', help='comma-separated tool names')
    parser.add_argument('--pages', default='', help='page names as in the table, separated by ";" ("batch" for the batch), to run alone')
    parser.add_argument('--results', default=os.path.join(BENCH, 'results.md'))
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix='kw52-bench-')
    all_tools = tools(args, work)
    names = [n for n in all_tools if not args.only or n in args.only.split(',')]
    rows = []  # (page, tool, median s, peak MB, size bytes, verdict, picture MB)
    wanted = [p.strip() for p in args.pages.split(';') if p.strip()]
    for page in pages():
        if wanted and page.name not in wanted:
            continue
        url = args.site + page.path
        for name in names:
            make, env = all_tools[name]
            times, peaks, size, verdict = [], [], 0, 'not run'
            # Run 0 reads the memory and the picture; runs 1..N are timed.
            for run in range(args.runs + 1):
                # A tool that took minutes on the untimed run is timed once.
                if run >= 2 and times and times[0] > SLOW_RUN_S:
                    break
                out = os.path.join(work, f'{name}.webp' if name.endswith('-webp') else f'{name}.png')
                if os.path.exists(out):
                    os.unlink(out)
                seconds, peak, status, err = measure(make(url, out), env, args.timeout, sample=run == 0)
                if run == 0:
                    peaks.append(peak)
                else:
                    times.append(seconds)
                if run == 0:
                    size = os.path.getsize(out) if os.path.exists(out) else 0
                    checked = out
                    if out.endswith('.webp') and os.path.exists(out):
                        checked = out[:-5] + '-decoded.png'
                        subprocess.run(['dwebp', '-quiet', out, '-o', checked], check=False)
                    verdict = page.verdict(args.checker, checked)
                    if status != 0 and verdict == 'ok':
                        verdict = f'ok (exit {status})'
                    if status != 0 and not os.path.exists(out):
                        verdict = f'failed (exit {status}): ' + (err.strip().splitlines() or [''])[-1][:60]
                        break
            row = (page.name, name, statistics.median(times) if times else 0, max(peaks), size, verdict,
                   VIEW_W * page.height * 4 / 1e6)
            rows.append(row)
            print(f'{row[0]:30} {row[1]:14} {row[2]:8.2f} s {row[3]:8.0f} MB {row[4] / 1e6:8.2f} MB  {row[5]}',
                  flush=True)

    # The batch: 20 pages, one kw52-snap call against one Playwright browser.
    run_batch = not wanted or 'batch' in wanted
    batch = [args.site + p for p in
             ['/article', '/fixed?h=5000'] + [f'/bands?h={h}' for h in range(1000, 19000, 1000)]]
    batch_rows = []
    for name in [n for n in ('kw52-snap', 'playwright') if n in names and run_batch]:
        pattern = os.path.join(work, 'batch-{n}.png')
        if name == 'kw52-snap':
            cmd = [args.snap, '-q', '-o', pattern] + batch
        else:
            cmd = ['node', os.path.join(HERE, 'playwright_shot.js'), pattern] + batch
        times, peaks = [], []
        for run in range(args.runs + 1):
            seconds, peak, status, err = measure(cmd, all_tools[name][1], args.timeout * 4, sample=run == 0)
            (peaks if run == 0 else times).append(peak if run == 0 else seconds)
        written = len([f for f in os.listdir(work) if f.startswith('batch-')])
        for f in os.listdir(work):
            if f.startswith('batch-'):
                os.unlink(os.path.join(work, f))
        batch_rows.append((name, statistics.median(times), max(peaks), written, status))
        print(f'batch of 20: {name:14} {batch_rows[-1][1]:8.2f} s {batch_rows[-1][2]:8.0f} MB  '
              f'{written} files, exit {status}', flush=True)
    shutil.rmtree(work, ignore_errors=True)
    write_results(args, rows, batch_rows, names)


def write_results(args, rows, batch_rows, names):
    lines = ['# kw52-snap against its peers', '',
             f'Measured {time.strftime("%Y-%m-%d %H:%M")} by `bench/peers.sh` (wall time: median of {args.runs} timed runs, '
             f'or a single timed run where the first run took over {SLOW_RUN_S} s; '
             'peak memory: the sum of PSS over the process tree, sampled every 20 ms in one more run, '
             'which is not timed because the sampling slows the tools down; '
             '"picture" is width × height × 4 bytes at 1024 px).', '',
             f'Machine: {machine()}', '',
             '| page | tool | wall s (median) | peak MB | output MB | picture | vs Playwright time | memory target |',
             '|---|---|---:|---:|---:|---|---:|---|']
    by = {(r[0], r[1]): r for r in rows}
    for r in rows:
        pw = by.get((r[0], 'playwright'))
        ratio = f'{r[2] / pw[2]:.2f}' if pw and pw[2] > 0 else ''
        memory = ''
        if r[1] == 'kw52-snap':
            memory = f'{"met" if r[3] <= r[6] + 300 else "MISSED"} (≤ {r[6] + 300:.0f})'
        lines.append(f'| {r[0]} | {r[1]} | {r[2]:.2f} | {r[3]:.0f} | {r[4] / 1e6:.2f} | {r[5]} | {ratio} | {memory} |')
    lines += ['', '| batch of 20 pages | wall s (median) | peak MB | files written |', '|---|---:|---:|---:|']
    for b in batch_rows:
        lines.append(f'| {b[0]} | {b[1]:.2f} | {b[2]:.0f} | {b[3]} |')
    # Targets, as ratios from this run.
    snap = [r for r in rows if r[1] == 'kw52-snap']
    lines += ['', '## Targets', '']
    if snap:
        correct = all(r[5] == 'ok' for r in snap)
        lines.append(f'- correct pictures at every height: {"met" if correct else "MISSED"} '
                     f'({sum(r[5] == "ok" for r in snap)}/{len(snap)} pages)')
        # A page a peer failed on has no time of the peer to compare with.
        def timed(page, tool):
            return (page, tool) in by and by[(page, tool)][2] > 0
        ratios = [(r[0], r[2] / by[(r[0], 'playwright')][2]) for r in snap if timed(r[0], 'playwright')]
        failed = [r[0] for r in snap if (r[0], 'playwright') in by and not timed(r[0], 'playwright')]
        target = [(n, v) for n, v in ratios if n not in WAITING_PAGES]
        if target:
            worst = max(target, key=lambda x: x[1])
            lines.append(f'- time at most half of Playwright\'s on every page: '
                         f'{"met" if worst[1] <= 0.5 else "MISSED"} (worst ratio {worst[1]:.2f} on {worst[0]}; '
                         + ', '.join(f'{n}: {v:.2f}' for n, v in target) + ')'
                         + (f'; Playwright failed on {", ".join(failed)}' if failed else ''))
        waiting = [(n, v) for n, v in ratios if n in WAITING_PAGES]
        if waiting:
            lines.append('- pages whose content comes late, outside that target (a correct picture has to wait '
                         'for it): ' + ', '.join(f'{n}: {v:.2f}' for n, v in waiting))
        mem = [(r[0], r[3], r[6] + 300) for r in snap]
        lines.append(f'- peak memory at most the picture plus 300 MB: '
                     f'{"met" if all(m <= l for _, m, l in mem) else "MISSED"} ('
                     + ', '.join(f'{n}: {m:.0f}/{l:.0f} MB' for n, m, l in mem) + ')')
        # Start-up: on the short pages the whole process at most CutyCapt's.
        short = [(r[0], r[2] / by[(r[0], 'cutycapt')][2]) for r in snap
                 if r[0] in ('bands 800', 'bands 5,000') and timed(r[0], 'cutycapt')]
        if short:
            lines.append(f'- time at most CutyCapt\'s on the 800-px and 5,000-px pages: '
                         f'{"met" if all(v <= 1 for _, v in short) else "MISSED"} ('
                         + ', '.join(f'{n}: {v:.2f}' for n, v in short) + ')')
    bd = {b[0]: b for b in batch_rows}
    if 'kw52-snap' in bd and 'playwright' in bd:
        ratio = bd['kw52-snap'][1] / bd['playwright'][1]
        lines.append(f'- batch of 20 at most half of Playwright\'s: {"met" if ratio <= 0.5 else "MISSED"} '
                     f'(ratio {ratio:.2f})')
    text = '\n'.join(lines) + '\n'
    print(text)
    with open(args.results, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()

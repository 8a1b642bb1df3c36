#!/usr/bin/env python3
"""Many pages and warm captures, side by side in one run:
- throughput: one list of small pages and article pages captured by
  kw52-snap --jobs N against Playwright with N pages open at once in one
  browser, for each N; whole-process wall time, pages a second, peak PSS of
  the process tree (one more, sampled run) and a check of the pictures;
- warm latency: kw52-snap --serve answering POST /capture for the 800-px
  page one request after another, beside a cold kw52-snap, a cold CutyCapt
  and Playwright with its browser kept open (each capture timed).
Prints the figures and, after a whole run (no --only), writes them into
bench/results.md between the markers of this section."""
import argparse, json, os, re, statistics, subprocess, sys, tempfile, time, urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from bench import measure, machine, replace_section  # noqa: E402

BEGIN, END = '<!-- bench/jobs.sh -->', '<!-- /bench/jobs.sh -->'


def page_list(site, small, articles):
    # Every address differs, so no cache answers for another page.
    lines = [f'{site}/bands?h=800&p={i}' for i in range(small)]
    lines += [f'{site}/article?p={i}' for i in range(articles)]
    return lines


def pictures_ok(folder, small, count, checker):
    """(pictures missing, pictures wrong): a small page is one red band,
    800 rows; an article page is taller than the view. Both are 1008 wide
    (1024 less the classic scroll bar) or, from Chromium, whose scroll bars
    take no room, 1024."""
    missing = wrong = 0
    for n in range(1, count + 1):
        found = [p for p in (os.path.join(folder, f'{n:0{w}d}.png') for w in (1, len(str(count))))
                 if os.path.exists(p)]
        if not found:
            missing += 1
            continue
        probes = ['500,400,ff0000'] if n <= small else []
        fields = subprocess.run([checker, found[0]] + probes, capture_output=True, text=True).stdout.split()
        if len(fields) < 3 or fields[0] not in ('1008', '1024') or fields[2] != '0' or \
                (n <= small and fields[1] != '800') or (n > small and int(fields[1]) <= 768):
            wrong += 1
    return missing, wrong


def throughput(args, headless):
    urls = page_list(args.site, args.small, args.articles)
    rows = []
    with tempfile.TemporaryDirectory() as work:
        listing = os.path.join(work, 'list.txt')
        with open(listing, 'w') as f:
            f.write('\n'.join(urls) + '\n')
        for n in args.jobs:
            for tool in ('kw52-snap', 'playwright'):
                out = os.path.join(work, f'{tool}-{n}')
                os.makedirs(out)
                if tool == 'kw52-snap':
                    cmd = [args.snap, '-q', '-j', str(n), '-i', listing, '-o', os.path.join(out, '{n}.png')]
                else:
                    cmd = ['node', os.path.join(HERE, 'playwright_pool.js'), str(n), out, listing]
                seconds, _, status, err = measure(cmd, headless, 3600, sample=False)
                missing, wrong = pictures_ok(out, args.small, len(urls), args.checker)
                for name in os.listdir(out):
                    os.remove(os.path.join(out, name))
                _, peak, _, _ = measure(cmd, headless, 3600, sample=True)
                rows.append((n, tool, seconds, len(urls) / seconds, peak, status, missing, wrong))
                print(f'jobs {n} {tool:10} {seconds:7.2f} s  {len(urls) / seconds:6.1f} pages/s  '
                      f'peak {peak:6.0f} MB  exit {status}  missing {missing}  wrong {wrong}', flush=True)
                if status != 0:
                    print(err.decode(errors='replace')[-2000:], file=sys.stderr)
    return rows


def serve_latency(args, headless, url):
    proc = subprocess.Popen([args.snap, '--serve', '0', '-q', '-j', '1', '--allow-net', '127.0.0.0/8'], env=headless, stderr=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, text=True)
    address = None
    for line in proc.stderr:
        m = re.search(r'serving on (http://\S+)', line)
        if m:
            address = m.group(1)
            break
    times = []
    try:
        body = json.dumps({'address': url}).encode()
        for _ in range(args.requests):
            start = time.monotonic()
            with urllib.request.urlopen(urllib.request.Request(address + 'capture', data=body,
                                                               headers={'Content-Type': 'application/json'}), timeout=120) as answer:
                data = answer.read()
            times.append(time.monotonic() - start)
            assert data[:8] == b'\x89PNG\r\n\x1a\n'
    finally:
        proc.terminate()
        proc.wait(60)
    return times


def cold_times(cmd_for, env, runs):
    times = []
    with tempfile.TemporaryDirectory() as work:
        for i in range(runs):
            seconds, _, status, _ = measure(cmd_for(os.path.join(work, f'{i}.png')), env, 300, sample=False)
            if status == 0:
                times.append(seconds)
    return times


def playwright_latency(args, headless, url):
    out = subprocess.run(['node', os.path.join(HERE, 'playwright_pool.js'), '--latency', str(args.requests), url],
                         env=headless, capture_output=True, text=True, timeout=3600)
    return [float(x) for x in out.stdout.split()]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))] if ordered else 0


def latency(args, headless):
    url = f'{args.site}/bands?h=800'
    rows = [('kw52-snap --serve, one request after another', serve_latency(args, headless, url)),
            ('kw52-snap, cold process', cold_times(lambda o: [args.snap, '-q', '-o', o, url], headless, args.cold)),
            ('CutyCapt, cold process',
             cold_times(lambda o: ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', 'cutycapt', f'--url={url}',
                                   f'--out={o}', '--min-width=1024', '--min-height=768'], headless, args.cold)),
            ('Playwright, browser kept open', playwright_latency(args, headless, url))]
    for name, times in rows:
        print(f'{name:48} median {statistics.median(times) if times else 0:.3f} s  '
              f'p95 {percentile(times, 95):.3f} s  ({len(times)} captures)', flush=True)
    return rows


def write_results(args, jobs_rows, latency_rows):
    lines = [BEGIN, '## Many pages at once, and warm captures', '',
             f'Measured {time.strftime("%Y-%m-%d %H:%M")} by `bench/jobs.sh`. Machine: {machine()}', '',
             f'Throughput: one list of {args.small} small pages (800 px) and {args.articles} article pages '
             '(8,000 px), every address different; kw52-snap `--jobs N -i LIST` against Playwright with N pages '
             'open at once in one browser (`bench/peers/playwright_pool.js`). Whole-process wall time of one run; '
             'peak memory: the sum of PSS over the process tree, sampled in one more run.', '',
             '| N | tool | wall s | pages/s | peak MB | exit | pictures missing | pictures wrong | vs Playwright time |',
             '|---:|---|---:|---:|---:|---:|---:|---:|---:|']
    by = {(r[0], r[1]): r for r in jobs_rows}
    for r in jobs_rows:
        pw = by.get((r[0], 'playwright'))
        ratio = f'{r[2] / pw[2]:.2f}' if pw and pw[2] > 0 else ''
        lines.append(f'| {r[0]} | {r[1]} | {r[2]:.2f} | {r[3]:.1f} | {r[4]:.0f} | {r[5]} | {r[6]} | {r[7]} | {ratio} |')
    lines += ['', f'Warm latency on the 800-px page ({args.requests} captures for the service and Playwright, '
              f'{args.cold} cold runs for the others):', '',
              '| how | median s | 95th percentile s |', '|---|---:|---:|']
    for name, times in latency_rows:
        lines.append(f'| {name} | {statistics.median(times) if times else 0:.3f} | {percentile(times, 95):.3f} |')
    snap = {r[0]: r for r in jobs_rows if r[1] == 'kw52-snap'}
    targets = ['', 'Targets:']
    for n in args.jobs:
        pw = by.get((n, 'playwright'))
        if pw and n in snap:
            ratio = snap[n][2] / pw[2]
            targets.append(f'- `--jobs {n}` at most 0.25× Playwright\'s time: {"met" if ratio <= 0.25 else "MISSED"} '
                           f'({ratio:.2f}×)')
    if 1 in snap and 2 in snap:
        targets.append(f'- more pages a second at `--jobs 2` than at 1: '
                       f'{"met" if snap[2][3] > snap[1][3] else "MISSED"} ({snap[2][3]:.1f} against {snap[1][3]:.1f})')
    med = {name: statistics.median(t) for name, t in latency_rows if t}
    service = med.get(latency_rows[0][0]) if latency_rows else None
    cuty = med.get('CutyCapt, cold process')
    if service and cuty:
        targets.append(f'- the service\'s median below half of CutyCapt\'s cold run: '
                       f'{"met" if service < cuty / 2 else "MISSED"} ({service:.3f} s against {cuty / 2:.3f} s)')
    lines += targets + [END]
    replace_section(os.path.join(BENCH, 'results.md'), BEGIN, END, '\n'.join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--snap', required=True)
    parser.add_argument('--site', required=True)
    parser.add_argument('--checker', required=True)
    parser.add_argument('--jobs', default='1,2,4')
    parser.add_argument('--small', type=int, default=200)
    parser.add_argument('--articles', type=int, default=50)
    parser.add_argument('--requests', type=int, default=200)
    parser.add_argument('--cold', type=int, default=10)
    parser.add_argument('--only', default='throughput,latency')
    args = parser.parse_args()
    args.jobs = [int(n) for n in args.jobs.split(',')]
    headless = dict(os.environ)
    headless.pop('DISPLAY', None)
    jobs_rows = throughput(args, headless) if 'throughput' in args.only else []
    latency_rows = latency(args, headless) if 'latency' in args.only else []
    # The section holds one whole run: a part of one would wipe the other part.
    if jobs_rows and latency_rows:
        write_results(args, jobs_rows, latency_rows)
    else:
        print('--only: bench/results.md is left as it is', flush=True)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Workers on a Redis stream against one kw52-snap -i, side by side in one
run: the same list of small pages captured by `kw52-snap -j 2 -i LIST`, by
one worker with --jobs 2 and by two workers with --jobs 1, each worker run
timed from the enqueue to the last result. Prints the figures and writes
them into bench/results.md between the markers of this section."""
import argparse, os, socket, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from bench import machine, replace_section  # noqa: E402

BEGIN, END = '<!-- bench/stream.sh -->', '<!-- /bench/stream.sh -->'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def results_count(port, name):
    out = subprocess.run(['redis-cli', '-p', str(port), 'XLEN', f'{name}:results'], capture_output=True, text=True)
    return int(out.stdout.strip() or 0)


def workers_run(args, env, port, name, listing, counts, folder):
    """Seconds from the start of the enqueue to the last result."""
    url = f'redis://127.0.0.1:{port}/{name}'
    start = time.monotonic()
    subprocess.run([args.snap, '-q', '--enqueue', url, '-i', listing, '-o', '{n}.png'], env=env, check=True)
    procs = [subprocess.Popen([args.snap, '-q', '--worker', url, '--allow-net', '127.0.0.0/8', '-j', str(j), '-o', os.path.join(folder, '{name}')],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for j in counts]
    # Looked at four times a second: more often would take the workers' processor.
    while results_count(port, name) < args.pages:
        time.sleep(0.25)
    seconds = time.monotonic() - start
    for p in procs:
        p.terminate()
    for p in procs:
        p.wait(60)
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--snap', required=True)
    parser.add_argument('--site', required=True)
    parser.add_argument('--pages', type=int, default=200)
    args = parser.parse_args()
    env = dict(os.environ)
    env.pop('DISPLAY', None)
    port = free_port()
    redis = subprocess.Popen(['redis-server', '--port', str(port), '--bind', '127.0.0.1', '--save', '',
                              '--appendonly', 'no'], stdout=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if subprocess.run(['redis-cli', '-p', str(port), 'PING'], capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        rows = []
        with tempfile.TemporaryDirectory() as work:
            listing = os.path.join(work, 'list.txt')
            with open(listing, 'w') as f:
                f.write(''.join(f'{args.site}/bands?h=800&p={i}\n' for i in range(args.pages)))
            out = os.path.join(work, 'direct')
            os.makedirs(out)
            start = time.monotonic()
            subprocess.run([args.snap, '-q', '-j', '2', '-i', listing, '-o', os.path.join(out, '{n}.png')], env=env,
                           check=True)
            rows.append(('kw52-snap -j 2 -i LIST', time.monotonic() - start))
            for label, counts in (('1 worker, --jobs 2', [2]), ('2 workers, --jobs 1', [1, 1])):
                folder = os.path.join(work, label.replace(' ', '').replace(',', ''))
                os.makedirs(folder)
                name = f'bench{len(rows)}'
                rows.append((label + ' (enqueue to last result)',
                             workers_run(args, env, port, name, listing, counts, folder)))
                written = len(os.listdir(folder))
                if written != args.pages:
                    print(f'{label}: {written} pictures of {args.pages}', file=sys.stderr)
    finally:
        redis.terminate()
        redis.wait(30)
    base = rows[0][1]
    for label, seconds in rows:
        print(f'{label:45} {seconds:7.2f} s  {args.pages / seconds:5.1f} pages/s  {seconds / base:.2f}x', flush=True)
    lines = [BEGIN, '## Workers on a Redis stream', '',
             f'Measured {time.strftime("%Y-%m-%d %H:%M")} by `bench/stream.sh`, one run of each, side by side. '
             f'Machine: {machine()}', '',
             f'{args.pages} small pages (800 px, every address different) on one machine with a local '
             '`redis-server`.', '', '| how | wall s | pages/s | vs kw52-snap -i |', '|---|---:|---:|---:|']
    for label, seconds in rows:
        lines.append(f'| {label} | {seconds:.2f} | {args.pages / seconds:.1f} | {seconds / base:.2f} |')
    over = rows[1][1] / base - 1
    lines += ['', f'Target: the Redis round trips cost at most 5% (1 worker with --jobs 2 against kw52-snap -j 2): '
              f'{"met" if over <= 0.05 else "MISSED"} ({over * 100:+.1f}%)', END]
    replace_section(os.path.join(BENCH, 'results.md'), BEGIN, END, '\n'.join(lines))


if __name__ == '__main__':
    main()

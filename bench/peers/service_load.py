#!/usr/bin/env python3
"""kw52-snap --serve under load (bench/service_load.sh): SMALL 800-px pages
and LONG 20,000-px pages, shuffled, from CLIENTS threads at once, first with
a new connection per request, then with keep-alive clients (the service
closes each connection after its answer; they reconnect). Prints for each
kind p50/p95/p99 and requests a second, the idle median of the small page,
the service tree's RSS and open descriptors before and after, and the
policy's cost: a batch of small pages by the plain command with the address
policy (every connection through its proxy) and without."""
import argparse, http.client, json, os, queue, random, re, statistics, subprocess, sys, tempfile, threading, time


def tree(pid):
    """pid and every descendant, from /proc."""
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open(f'/proc/{entry}/stat') as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def rss_mb(pids):
    total = 0
    for p in pids:
        try:
            with open(f'/proc/{p}/status') as f:
                total += next(int(l.split()[1]) for l in f if l.startswith('VmRSS:'))
        except (OSError, StopIteration):
            pass
    return total / 1024


def fds(pid):
    return len(os.listdir(f'/proc/{pid}/fd'))


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float('nan')


def post(conn, host, port, address):
    body = json.dumps({'address': address})
    if conn is None:
        conn = http.client.HTTPConnection(host, port, timeout=600)
    conn.request('POST', '/capture', body, {'Content-Type': 'application/json'})
    answer = conn.getresponse()
    data = answer.read()
    if answer.getheader('Connection', '').lower() == 'close':
        conn.close()  # the next request reconnects
    return conn, answer.status, data


def run_load(host, port, jobs, clients, keep_alive):
    work = queue.Queue()
    for job in jobs:
        work.put(job)
    results, lock = [], threading.Lock()

    def client():
        conn = None
        while True:
            try:
                kind, address = work.get_nowait()
            except queue.Empty:
                break
            start = time.monotonic()
            try:
                conn, status, data = post(conn if keep_alive else None, host, port, address)
                ok = status == 200 and data[:8] == b'\x89PNG\r\n\x1a\n'
            except OSError:
                conn, ok = None, False
            if not keep_alive and conn:
                conn.close()
                conn = None
            with lock:
                results.append((kind, time.monotonic() - start, ok))

    start = time.monotonic()
    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results, time.monotonic() - start


def batch_seconds(snap, env, site, count, jobs, policy):
    with tempfile.TemporaryDirectory() as folder:
        listing = os.path.join(folder, 'list')
        with open(listing, 'w') as f:
            f.writelines(f'{site}/bands?h=800&b={i}\n' for i in range(count))
        args = [snap, '-q', '-j', str(jobs), '-i', listing, '-o', os.path.join(folder, '{n}.png')]
        if policy:
            args += ['--allow-net', '127.0.0.0/8']
        start = time.monotonic()
        subprocess.run(args, env=env, check=True)
        return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--snap', required=True)
    parser.add_argument('--site', required=True)
    parser.add_argument('--small', type=int, default=2000)
    parser.add_argument('--long', type=int, default=100)
    parser.add_argument('--clients', type=int, default=16)
    parser.add_argument('--jobs', type=int, default=min(os.cpu_count() or 1, 8))
    args = parser.parse_args()
    env = dict(os.environ)
    env.pop('DISPLAY', None)  # its own Xvfb, as on a server

    proc = subprocess.Popen([args.snap, '--serve', '0', '-q', '-j', str(args.jobs), '--queue', '10000',
                             '--max-connections', '1024', '--allow-net', '127.0.0.0/8'],
                            env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    address = None
    for line in proc.stderr:
        m = re.search(r'serving on http://([0-9.]+):([0-9]+)/', line)
        if m:
            address = (m.group(1), int(m.group(2)))
            break
    # What it says from here on is not read: it goes nowhere.
    threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
    host, port = address
    try:
        idle = []
        for i in range(20):
            start = time.monotonic()
            _, status, _ = post(None, host, port, f'{args.site}/bands?h=800&idle={i}')
            idle.append(time.monotonic() - start)
        pids = tree(proc.pid)
        before = (rss_mb(pids), fds(proc.pid))
        print(f'kw52-snap --serve -j {args.jobs}: {args.small} small (800 px) and {args.long} long (20,000 px) '
              f'requests from {args.clients} clients')
        print(f'  idle small-page median: {statistics.median(idle) * 1000:.0f} ms')
        print(f'  before: service tree RSS {before[0]:.0f} MB, service descriptors {before[1]}')
        for keep_alive in (False, True):
            jobs = [('small', f'{args.site}/bands?h=800&k={keep_alive}&n={i}') for i in range(args.small)]
            jobs += [('long', f'{args.site}/bands?h=20000&k={keep_alive}&n={i}') for i in range(args.long)]
            random.Random(1).shuffle(jobs)
            results, wall = run_load(host, port, jobs, args.clients, keep_alive)
            failed = sum(1 for r in results if not r[2])
            print(f'  {"keep-alive clients" if keep_alive else "a connection per request"}: '
                  f'{len(results) / wall:.1f} requests/s, {failed} failed, {wall:.1f} s')
            for kind in ('small', 'long'):
                times = [r[1] for r in results if r[0] == kind and r[2]]
                if times:
                    print(f'    {kind:5}: p50 {percentile(times, .5) * 1000:7.0f} ms  p95 {percentile(times, .95) * 1000:7.0f} ms'
                          f'  p99 {percentile(times, .99) * 1000:7.0f} ms')
        # Descriptors settle once the last connections are let go.
        for _ in range(50):
            if fds(proc.pid) <= before[1]:
                break
            time.sleep(0.1)
        after = (rss_mb(tree(proc.pid)), fds(proc.pid))
        print(f'  after: service tree RSS {after[0]:.0f} MB ({(after[0] / before[0] - 1) * 100:+.1f}%), '
              f'service descriptors {after[1]} ({after[1] - before[1]:+d})')
    finally:
        proc.terminate()
        proc.wait(120)

    count = max(args.small // 10, 20)
    plain = batch_seconds(args.snap, env, args.site, count, args.jobs, False)
    policed = batch_seconds(args.snap, env, args.site, count, args.jobs, True)
    print(f'  address policy: a batch of {count} small pages {count / plain:.1f} pages/s without it, '
          f'{count / policed:.1f} with it (every connection through its proxy): {(plain / policed - 1) * 100:+.1f}%')


if __name__ == '__main__':
    sys.exit(main())

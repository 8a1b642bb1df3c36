#!/usr/bin/env python3
"""kw52-snap --serve under load (bench/service_load.sh): SMALL 800-px pages
and LONG 20,000-px pages, shuffled, from CLIENTS at once, first with a new
connection per request, then with keep-alive clients (the service closes
each connection after its answer; they reconnect). Each client sends its
next request when the last is answered (a closed loop), so the service is
kept saturated: by Little's law each request then takes, on average,
CLIENTS / (requests a second), whatever the order of the queue. The
service's own log says how much of it was spent waiting for a view and how
much on one. A paced run then sends the same mix at a set rate, below what
the service can carry (an open loop: what a service under a real load sees).

All of it is run on an idle machine and beside a busy loop on one core,
side by side. Also printed: the small page's idle median, CPU per request,
the service tree's RSS and open descriptors before, after the first load and
after the second (twice as many requests in all), the descriptors that
differ by what they are, and the policy's cost: a batch of small pages by
the plain command with the address policy (every connection through its
proxy) and without, the quicker of two runs each."""
import argparse, collections, concurrent.futures, http.client, json, os, queue, random, re, statistics, subprocess
import sys, tempfile, threading, time, urllib.request

HZ = os.sysconf('SC_CLK_TCK')
LOG_LINE = re.compile(r'kw52-snap: (\S+) \S+ 200 ([0-9.]+) s \(([0-9.]+) s queued\)')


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


def comm(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return '?'


def rss_mb(pids):
    total = 0
    for p in pids:
        try:
            with open(f'/proc/{p}/status') as f:
                total += next(int(l.split()[1]) for l in f if l.startswith('VmRSS:'))
        except (OSError, StopIteration):
            pass
    return total / 1024


def cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            with open(f'/proc/{p}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / HZ


def tcp_sockets():
    """socket inode -> (local port, remote port, state) of loopback TCP."""
    found = {}
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    local, remote = fields[1].split(':')[1], fields[2].split(':')[1]
                    found[fields[9]] = (int(local, 16), int(remote, 16), fields[3])
        except OSError:
            pass
    return found


def descriptors(pid):
    """The targets of pid's open descriptors."""
    out = []
    try:
        for fd in os.listdir(f'/proc/{pid}/fd'):
            try:
                out.append(os.readlink(f'/proc/{pid}/fd/{fd}'))
            except OSError:
                pass
    except OSError:
        pass
    return out


def describe(service_pid, site_port):
    """Counter of what the tree's descriptors are, by process kind; the
    service's TCP sockets are told apart by where they go."""
    sockets = tcp_sockets()
    owner_of_port = {}
    pids = tree(service_pid)
    for p in pids:
        for target in descriptors(p):
            m = re.match(r'socket:\[(\d+)\]', target)
            if m and m.group(1) in sockets:
                owner_of_port[sockets[m.group(1)][0]] = comm(p)
    kinds = collections.Counter()
    for p in pids:
        who = 'service' if p == service_pid else comm(p)
        for target in descriptors(p):
            m = re.match(r'socket:\[(\d+)\]', target)
            if m and m.group(1) in sockets:
                local, remote, state = sockets[m.group(1)]
                if remote == site_port:
                    what = 'TCP to the site'
                elif remote and owner_of_port.get(remote, '').startswith('WebKitNetwork'):
                    what = "TCP from the engine's network process (through a view's proxy)"
                elif remote and owner_of_port.get(remote) == 'kw52-snap':
                    what = "TCP to a view's proxy"
                elif state == '0A':
                    what = 'TCP listening'
                else:
                    what = 'TCP other'
            elif target.startswith('socket:'):
                what = 'socket (unix)'
            elif re.match(r'(/proc/\d+/|/sys/fs/cgroup/|/proc/(meminfo|zoneinfo))', target):
                what = 'memory files (' + re.sub(r'/proc/\d+/', '/proc/PID/', target).rsplit('/', 1)[-1] + ')'
            else:
                what = re.sub(r'\[\d+\]', '', target.split(':[')[0] if target.startswith('anon_inode') else
                              ('pipe' if target.startswith('pipe:') else target))
            kinds[(who, what)] += 1
    return kinds


def state_of(service_pid, site_port):
    pids = tree(service_pid)
    kinds = describe(service_pid, site_port)
    by_process = collections.Counter()
    for p in pids:
        by_process['service' if p == service_pid else comm(p)] += rss_mb([p])
    try:
        threads = len(os.listdir(f'/proc/{service_pid}/task'))
    except OSError:
        threads = 0
    return {'rss': rss_mb(pids), 'rss_by_process': by_process, 'service_fds': len(descriptors(service_pid)),
            'threads': threads,
            'tree_fds': sum(kinds.values()), 'kinds': kinds}


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float('nan')


def post(conn, host, port, address, request_id):
    body = json.dumps({'address': address})
    if conn is None:
        conn = http.client.HTTPConnection(host, port, timeout=600)
    conn.request('POST', '/capture', body, {'Content-Type': 'application/json', 'X-Request-Id': request_id})
    answer = conn.getresponse()
    data = answer.read()
    if answer.getheader('Connection', '').lower() == 'close':
        conn.close()  # the next request reconnects
        conn = None
    return conn, answer.status, data


def is_png(status, data):
    return status == 200 and data[:8] == b'\x89PNG\r\n\x1a\n'


def mix(site, small, long, tag):
    jobs = [('small', f'{site}/bands?h=800&t={tag}&n={i}', f'small-{tag}-{i}') for i in range(small)]
    jobs += [('long', f'{site}/bands?h=20000&t={tag}&n={i}', f'long-{tag}-{i}') for i in range(long)]
    random.Random(1).shuffle(jobs)
    return jobs


def closed_loop(host, port, jobs, clients, keep_alive):
    """Each client sends its next request once the last is answered."""
    work = queue.Queue()
    for job in jobs:
        work.put(job)
    results, lock = [], threading.Lock()

    def client():
        conn = None
        while True:
            try:
                kind, address, rid = work.get_nowait()
            except queue.Empty:
                break
            start = time.monotonic()
            try:
                conn, status, data = post(conn if keep_alive else None, host, port, address, rid)
                ok = is_png(status, data)
            except OSError:
                conn, ok = None, False
            if not keep_alive and conn:
                conn.close()
                conn = None
            with lock:
                results.append((kind, time.monotonic() - start, ok, rid))

    start = time.monotonic()
    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results, time.monotonic() - start


def paced(host, port, jobs, rate):
    """Requests sent at `rate` a second (exponential gaps), each on a
    connection of its own, whether or not the last ones are answered."""
    results, lock = [], threading.Lock()

    def one(kind, address, rid):
        start = time.monotonic()
        try:
            _, status, data = post(None, host, port, address, rid)
            ok = is_png(status, data)
        except OSError:
            ok = False
        with lock:
            results.append((kind, time.monotonic() - start, ok, rid))

    gaps = random.Random(2)
    start = time.monotonic()
    due = start
    with concurrent.futures.ThreadPoolExecutor(max_workers=256) as pool:
        for job in jobs:
            due += gaps.expovariate(rate)
            time.sleep(max(0, due - time.monotonic()))
            pool.submit(one, *job)
    return results, time.monotonic() - start


class Service:
    """kw52-snap --serve with its log kept, for the queued/running split."""

    def __init__(self, snap, env, jobs, log_path):
        self.log_path = log_path
        self.log = open(log_path, 'w')
        self.started = time.monotonic()
        self.proc = subprocess.Popen([snap, '--serve', '0', '-j', str(jobs), '--queue', '10000', '--max-connections',
                                      '1024', '--allow-net', '127.0.0.0/8'],
                                     env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        self.address = None
        for line in self.proc.stderr:
            self.log.write(line)
            m = re.search(r'serving on http://([0-9.]+):([0-9]+)/', line)
            if m:
                self.address = (m.group(1), int(m.group(2)))
                break
        threading.Thread(target=self._keep_log, daemon=True).start()
        host, port = self.address
        for _ in range(600):
            try:
                urllib.request.urlopen(f'http://{host}:{port}/health', timeout=5)
                break
            except OSError:
                time.sleep(0.05)

    def _keep_log(self):
        for line in self.proc.stderr:
            self.log.write(line)
            self.log.flush()

    def split(self, prefix):
        """{request id: (seconds, seconds queued)} from the log lines."""
        self.log.flush()
        out = {}
        with open(self.log_path) as f:
            for line in f:
                m = LOG_LINE.search(line)
                if m and m.group(1).startswith(prefix):
                    out[m.group(1)] = (float(m.group(2)), float(m.group(3)))
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait(120)
        self.log.close()


def summary(results, wall, split, clients):
    row = {'rps': len(results) / wall, 'failed': sum(1 for r in results if not r[2]), 'wall': wall,
           'count': len(results)}
    if clients:
        row['little'] = clients / row['rps'] * 1000
    for kind in ('small', 'long'):
        times = [r[1] for r in results if r[0] == kind and r[2]]
        if times:
            row[kind] = [percentile(times, q) * 1000 for q in (.5, .95, .99)]
        parts = [split[r[3]] for r in results if r[0] == kind and r[3] in split]
        if parts:
            row[kind + '_queued'] = statistics.median(q for _, q in parts) * 1000
            row[kind + '_running'] = statistics.median(t - q for t, q in parts) * 1000
    return row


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


def run_setting(args, env, site, site_port, log_path):
    """Every figure on the machine as it is now."""
    figures = {}
    service = Service(args.snap, env, args.jobs, log_path)
    host, port = service.address
    try:
        figures['cold'] = state_of(service.proc.pid, site_port)
        # One request after another, on a service with nothing else to do;
        # the long pages also warm what a long page needs (larger buffers),
        # so that "before" is the service as it stays once it has worked.
        idle = {'small': [], 'long': []}
        for i in range(args.idle + max(2, args.idle // 5)):
            kind = 'small' if i < args.idle else 'long'
            start = time.monotonic()
            _, status, data = post(None, host, port, f"{site}/bands?h={800 if kind == 'small' else 20000}&idle={i}",
                                   f'idle-{i}')
            if is_png(status, data):
                idle[kind].append(time.monotonic() - start)
        figures['idle'] = statistics.median(idle['small']) * 1000
        figures['idle_long'] = statistics.median(idle['long']) * 1000
        # The engine's memory-pressure monitor opens its files (/proc/meminfo,
        # the cgroup's) a few seconds after the web processes start, whatever
        # the service does: "before" is taken once they are open.
        while time.monotonic() - service.started < 10:
            time.sleep(0.2)
        figures['before'] = state_of(service.proc.pid, site_port)
        figures['states'] = []
        for keep_alive in (False, True):
            tag = 'keep' if keep_alive else 'close'
            cpu = cpu_seconds(tree(service.proc.pid))
            results, wall = closed_loop(host, port, mix(site, args.small, args.long, tag), args.clients, keep_alive)
            cpu = cpu_seconds(tree(service.proc.pid)) - cpu
            row = summary(results, wall, service.split('small-' + tag) | service.split('long-' + tag), args.clients)
            row['cpu_ms'] = cpu / max(1, len(results)) * 1000
            figures[tag] = row
            # Descriptors let go of when the last connections close: waited for a moment.
            for _ in range(30):
                if len(descriptors(service.proc.pid)) <= figures['before']['service_fds']:
                    break
                time.sleep(0.1)
            done = len(results) + (figures['states'][-1][0] if figures['states'] else 0)
            figures['states'].append((done, state_of(service.proc.pid, site_port)))
        figures['loadavg'] = os.getloadavg()[0]
        rate = args.paced_rate or figures['close']['rps'] * args.paced_share
        count_small, count_long = max(1, args.small // 5), args.long // 5
        results, wall = paced(host, port, mix(site, count_small, count_long, 'paced'), rate)
        figures['paced'] = summary(results, wall, service.split('small-paced') | service.split('long-paced'), 0)
        figures['paced']['rate'] = rate
    finally:
        service.stop()
    # Taken in turns, the quicker of two each: the machine's other work
    # weighs on one run or another, not on one side.
    count = args.policy_pages
    plain = policed = float('inf')
    for _ in range(2):
        plain = min(plain, batch_seconds(args.snap, env, site, count, args.jobs, False))
        policed = min(policed, batch_seconds(args.snap, env, site, count, args.jobs, True))
    figures['policy'] = (count / plain, count / policed)
    return figures


def busy_core():
    """A loop that keeps one core busy (a second CPU load on the machine)."""
    return subprocess.Popen([sys.executable, '-c', 'while True: pass'])


def fmt_ms(values):
    return '/'.join(f'{v:.0f}' for v in values) if values else '-'


def print_table(settings, args):
    names = list(settings)
    rows = []

    def add(label, get):
        cells = []
        for n in names:
            try:
                cells.append(get(settings[n]))
            except (KeyError, IndexError, TypeError):
                cells.append('-')
        rows.append((label, cells))

    add("the machine's load average after the closed loops", lambda f: f"{f['loadavg']:.1f}")
    add('idle small-page median, ms', lambda f: f"{f['idle']:.0f}")
    add('idle long-page median, ms', lambda f: f"{f['idle_long']:.0f}")
    for tag, title in (('close', 'a connection per request'), ('keep', 'keep-alive clients')):
        rows.append((f'{title} ({args.clients} clients, closed loop)', ['' for _ in names]))
        add('  requests/s (failed)', lambda f, t=tag: f"{f[t]['rps']:.1f} ({f[t]['failed']})")
        add('  small p50/p95/p99, ms', lambda f, t=tag: fmt_ms(f[t]['small']))
        add('  long p50/p95/p99, ms', lambda f, t=tag: fmt_ms(f[t]['long']))
        add('  small median: queued / on a view, ms',
            lambda f, t=tag: f"{f[t]['small_queued']:.0f} / {f[t]['small_running']:.0f}")
        add('  long median: queued / on a view, ms',
            lambda f, t=tag: f"{f[t]['long_queued']:.0f} / {f[t]['long_running']:.0f}")
        add("  clients ÷ requests/s (Little's law), ms", lambda f, t=tag: f"{f[t]['little']:.0f}")
        add('  small p50 ÷ idle median', lambda f, t=tag: f"{f[t]['small'][0] / f['idle']:.1f}×")
        add('  CPU of the service tree per request, ms', lambda f, t=tag: f"{f[t]['cpu_ms']:.1f}")
    rows.append(('paced (open loop), ' + (f'{args.paced_rate:g} requests/s' if args.paced_rate else
                                          f'{args.paced_share:.0%} of the first requests/s above'),
                 ['' for _ in names]))
    add('  rate, requests/s (sent, failed)',
        lambda f: f"{f['paced']['rate']:.1f} ({f['paced']['count']}, {f['paced']['failed']})")
    add('  small p50/p95/p99, ms', lambda f: fmt_ms(f['paced']['small']))
    add('  long p50/p95/p99, ms', lambda f: fmt_ms(f['paced']['long']))
    add('  small median: queued / on a view, ms',
        lambda f: f"{f['paced']['small_queued']:.0f} / {f['paced']['small_running']:.0f}")
    add('  small p50 ÷ idle median', lambda f: f"{f['paced']['small'][0] / f['idle']:.1f}×")
    add('address policy: batch pages/s without / with (best of 2)',
        lambda f: f"{f['policy'][0]:.1f} / {f['policy'][1]:.1f} ({(f['policy'][0] / f['policy'][1] - 1) * 100:+.1f}%)")
    width = max(len(r[0]) for r in rows) + 2
    cols = [max([len(n)] + [len(r[1][i]) for r in rows]) + 2 for i, n in enumerate(names)]
    print(' ' * width + ''.join(n.rjust(c) for n, c in zip(names, cols)))
    for label, cells in rows:
        print(label.ljust(width) + ''.join(c.rjust(w) for c, w in zip(cells, cols)))


def print_resources(name, f):
    before, cold = f['before'], f['cold']
    print(f'{name}: the service tree (the service, its Xvfb, web and network processes)')
    print(f"  started: RSS {cold['rss']:.0f} MB, descriptors {cold['tree_fds']} (the service's own {cold['service_fds']})")
    line = (f"  before (after the idle requests): RSS {before['rss']:.0f} MB, descriptors {before['tree_fds']} "
            f"(the service's own {before['service_fds']}), the service's threads {before['threads']}")
    print(line)
    for done, state in f['states']:
        print(f"  after {done} requests in all: RSS {state['rss']:.0f} MB ({(state['rss'] / before['rss'] - 1) * 100:+.1f}%), "
              f"descriptors {state['tree_fds']} ({state['tree_fds'] - before['tree_fds']:+d}; "
              f"the service's own {state['service_fds']}, {state['service_fds'] - before['service_fds']:+d}), "
              f"the service's threads {state['threads']} ({state['threads'] - before['threads']:+d})")
    (_, first), (_, second) = f['states'][0], f['states'][1]
    print('  RSS by process, MB, started / before / after the first load / after the second: ' + ', '.join(
        f"{who} {cold['rss_by_process'][who]:.0f} / {before['rss_by_process'][who]:.0f} / "
        f"{first['rss_by_process'][who]:.0f} / {second['rss_by_process'][who]:.0f}"
        for who in sorted(second['rss_by_process'])))
    for label, was, now in (('the idle requests', cold, before), ('the first load', before, first)):
        grown = now['kinds'] - was['kinds']
        if grown:
            print(f'  what {label} added:')
            for (who, what), n in sorted(grown.items()):
                print(f'    +{n} {who}: {what}')
    print(f"  from the first load to the second (steady state): RSS {(second['rss'] / first['rss'] - 1) * 100:+.1f}%, "
          f"descriptors {second['tree_fds'] - first['tree_fds']:+d}")
    changed = (second['kinds'] - first['kinds']) + (first['kinds'] - second['kinds'])
    for (who, what), n in sorted(changed.items()):
        print(f"    {second['kinds'][(who, what)] - first['kinds'][(who, what)]:+d} {who}: {what}")


def print_targets(settings, args):
    print('Targets')

    def judge(ok):
        return 'met' if ok else 'NOT met'

    for name, f in settings.items():
        before, (_, first), (_, last) = f['before'], f['states'][0], f['states'][-1]
        fds = last['tree_fds'] / before['tree_fds'] - 1
        rss = last['rss'] / before['rss'] - 1
        print(f"  {name}: descriptors back within ±5% of before: {judge(abs(fds) <= .05)} ({fds * 100:+.1f}%); "
              f"RSS within ±5%: {judge(abs(rss) <= .05)} ({rss * 100:+.1f}%); from the first load to the second: "
              f"descriptors {last['tree_fds'] - first['tree_fds']:+d}, RSS {(last['rss'] / first['rss'] - 1) * 100:+.1f}%")
        for tag, title in (('close', 'a connection per request'), ('keep', 'keep-alive'), ('paced', 'paced')):
            ratio = f[tag]['small'][0] / f['idle']
            print(f'  {name}: small-page p50 under load at most 2× the idle median, {title}: {judge(ratio <= 2)} '
                  f'({ratio:.1f}×)')
        cost = f['policy'][0] / f['policy'][1] - 1
        print(f'  {name}: the address policy costs at most 5% of throughput: {judge(cost <= .05)} ({cost * 100:+.1f}%)')
    print(f"  (with {args.clients} clients each sending its next request when the last is answered, a request takes "
          f"{args.clients} ÷ (requests a second) on average whatever the order of the queue (Little's law): the "
          "closed-loop ratio falls only as throughput rises, i.e. as a request costs less CPU)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--snap', required=True)
    parser.add_argument('--site', required=True)
    parser.add_argument('--small', type=int, default=2000)
    parser.add_argument('--long', type=int, default=100)
    parser.add_argument('--clients', type=int, default=16)
    parser.add_argument('--jobs', type=int, default=min(os.cpu_count() or 1, 8), help="the service's views")
    parser.add_argument('--idle', type=int, default=20, help='requests one after another for the idle median')
    parser.add_argument('--paced-share', type=float, default=0.5,
                        help="the paced run (a fifth of the requests): this share of the closed loop's "
                             'requests a second')
    parser.add_argument('--paced-rate', type=float, default=0, help='the paced run: requests a second (instead)')
    parser.add_argument('--policy-pages', type=int, default=0, help='pages of the policy batch (small / 10)')
    parser.add_argument('--load', choices=('idle', 'busy', 'both'), default='both',
                        help='on an idle machine, beside a busy loop on one core, or both')
    parser.add_argument('--log', help="keep the service's log here (one file per setting)")
    args = parser.parse_args()
    args.policy_pages = args.policy_pages or max(args.small // 10, 20)
    env = dict(os.environ)
    env.pop('DISPLAY', None)  # its own Xvfb, as on a server
    site_port = int(args.site.rsplit(':', 1)[1].split('/')[0])
    print(f'kw52-snap --serve -j {args.jobs}: {args.small} small (800 px) and {args.long} long (20,000 px) '
          f'requests from {args.clients} clients, each way; {os.cpu_count()} processors, '
          f'load average before: {os.getloadavg()[0]:.2f}')
    settings = {}
    with tempfile.TemporaryDirectory() as folder:
        for name in (('idle machine', 'beside a busy core') if args.load == 'both' else
                     ('idle machine',) if args.load == 'idle' else ('beside a busy core',)):
            hog = busy_core() if name.startswith('beside') else None
            log = (args.log + ('.busy' if hog else '')) if args.log else os.path.join(folder, 'service.log')
            try:
                settings[name] = run_setting(args, env, args.site, site_port, log)
            finally:
                if hog:
                    hog.kill()
                    hog.wait()
    print_table(settings, args)
    for name, f in settings.items():
        print_resources(name, f)
    print_targets(settings, args)


if __name__ == '__main__':
    sys.exit(main())

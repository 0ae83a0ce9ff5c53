#!/usr/bin/env python3
"""What a new user pastes: the commands the demo prints and the examples of README.md and docs/,
run as written against the demo's service, with the demo's real driver name and port.

    paste_test.py DRIVER_SO KYVO_LOCAL_BIN SOURCE_DIR

The demo runs with the suite's binaries, a private HOME (its state in ~/.local/share/zodbc-demo,
as documented) and a private ODBC configuration. It runs twice: once as the user running the
test with a driver list it may write, and once as an ordinary user who may not write the
system's driver list (root runs that pass as 'nobody'; any other user gets a read-only list), so
that the demo registers its driver in ~/.odbcinst.ini.

Fenced examples in sh, python, perl and php are run; one that cannot run against the demo (it
installs as root, say) carries a comment '<!-- example not run: REASON -->' right above it. The
only change made to an example is the demo's documented port, 48480, replaced by the port the
demo got (--port 0: several suites may run at once). The troubleshooting rows that a user can
meet against the demo are produced and compared with what troubleshooting.md says.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

DOC_PORT = "48480"
LANGUAGES = ("sh", "python", "perl", "php")
SQL_INPUT = "SELECT count(*) FROM orders\n"
FAILURE_MARKS = ("[ISQL]ERROR", "Traceback", "PHP Fatal", "PHP Warning", "DBI connect(",
                 "IndentationError", "SyntaxError", "command not found", "No such file")

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


class Runner:
    """Runs commands as the scenario's user, with its environment."""

    def __init__(self, env, demote):
        self.env = env
        self.demote = demote  # (uid, gid) to run as, or None

    def _preexec(self):
        if self.demote:
            os.setgroups([])
            os.setgid(self.demote[1])
            os.setuid(self.demote[0])

    def run(self, argv, stdin="", timeout=90):
        try:
            p = subprocess.run(argv, input=stdin, env=self.env, cwd=self.env["HOME"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=timeout, preexec_fn=self._preexec)
            return p.returncode, p.stdout
        except subprocess.TimeoutExpired as e:
            return 124, (e.stdout or "") + "\n(timed out)"


def fenced_examples(path):
    """(line, language, text, reason-not-run) for every fenced block in a language we run."""
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        m = re.match(r"^```(\w+)\s*$", lines[i])
        if not m:
            i += 1
            continue
        start, lang = i, m.group(1)
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        if lang in LANGUAGES:
            above = lines[start - 1] if start > 0 else ""
            skip = re.match(r"^<!-- example not run: (.+) -->$", above)
            blocks.append((start + 1, lang, "\n".join(lines[start + 1:j]) + "\n",
                           skip.group(1) if skip else None))
        i = j + 1
    return blocks


def run_example(runner, lang, text, work):
    if lang == "sh":
        return runner.run(["bash", "-c", text], stdin=SQL_INPUT)
    suffix = {"python": ".py", "perl": ".pl", "php": ".php"}[lang]
    fd, path = tempfile.mkstemp(suffix=suffix, dir=work)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.chmod(path, 0o644)
    interpreter = {"python": "/usr/bin/python3", "perl": "perl", "php": "php"}[lang]
    return runner.run([interpreter, path])


def demo_blocks(out):
    """The commands of the demo's 'how to go on' part: the lines after each line ending in ':'
    up to the next blank line."""
    start = out.find("The demo is ready")
    end = out.find("Stop the service")
    if start < 0 or end < 0:
        return []
    blocks, current = [], None
    for line in out[start:end].split("\n"):
        if current is not None:
            if line.strip() == "":
                blocks.append("\n".join(current) + "\n")
                current = None
            else:
                current.append(line)
        elif line.endswith(":"):
            current = []
    return blocks


def scenario(name, src, driver, kyvo, demote):
    print("--- %s" % name)
    top = tempfile.mkdtemp(prefix="zodbc-paste-")
    os.chmod(top, 0o755)
    home, system = os.path.join(top, "home"), os.path.join(top, "system")
    os.mkdir(home)
    os.mkdir(system)
    # As on a machine with the odbcinst package: the system's lists exist (unixODBC reads the
    # user's ~/.odbcinst.ini only beside a system list).
    for ini in ("odbcinst.ini", "odbc.ini"):
        open(os.path.join(system, ini), "w").close()
    if demote:
        os.chown(home, *demote)
    else:
        if name == "ordinary user":
            os.chmod(system, 0o555)  # the system's driver list is not this user's
    env = {
        "HOME": home,
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "ODBCSYSINI": system,
        "ODBCINSTINI": "odbcinst.ini",
        # unixODBC finds ~/.odbc.ini through the password database, not HOME: name it.
        "ODBCINI": os.path.join(home, ".odbc.ini"),
    }
    # What a sanitizer build's run of the suite sets up for the programs it starts (the
    # reliability stages preload the runtimes into isql, python, perl and php).
    for variable in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                     "TSAN_OPTIONS", "TMPDIR"):
        if variable in os.environ:
            env[variable] = os.environ[variable]
    r = Runner(env, demote)
    demo = os.path.join(src, "scripts", "demo.sh")
    state = os.path.join(home, ".local", "share", "zodbc-demo")
    try:
        rc, out = r.run(["bash", demo, "--port", "0", "--no-install", "--driver", driver,
                         "--kyvo-local", kyvo], timeout=120)
        if rc != 0:
            fail("%s: the demo failed (%d):\n%s" % (name, rc, out))
            return
        # The output fits a terminal of 120 columns.
        for line in out.split("\n"):
            if len(line) > 120:
                fail("%s: a demo line of %d columns: %s..." % (name, len(line), line[:60]))
        port = open(os.path.join(state, "port")).read().strip()
        registered = "your own driver list" in out
        if (name == "ordinary user") != registered:
            fail("%s: the driver went to the wrong list:\n%s" % (name, out))

        # 1. The demo's own commands, pasted one after another into one shell.
        blocks = demo_blocks(out)
        if len(blocks) < 3:
            fail("%s: the demo printed no commands to paste:\n%s" % (name, out))
        script = "".join("{\n%s} <<'ZODBC_IN'\n%sZODBC_IN\necho \"<rc $?>\"\n" % (b, SQL_INPUT)
                         for b in blocks)
        rc, got = r.run(["bash", "-c", script])
        codes = re.findall(r"<rc (\d+)>", got)
        if codes != ["0"] * len(blocks) or any(m in got for m in FAILURE_MARKS):
            fail("%s: the demo's commands failed when pasted:\n%s\n%s" % (name, script, got))
        if got.count("1500") < len(blocks):  # every connecting command counted the orders
            fail("%s: the demo's commands did not all reach the service:\n%s" % (name, got))

        # 2. Every example of README.md and docs/.
        pages = [os.path.join(src, "README.md")] + sorted(
            os.path.join(src, "docs", f) for f in os.listdir(os.path.join(src, "docs"))
            if f.endswith(".md"))
        for page in pages:
            for line, lang, text, reason in fenced_examples(page):
                where = "%s:%d (%s)" % (os.path.relpath(page, src), line, lang)
                if reason is not None:
                    print("not run: %s: %s" % (where, reason))
                    continue
                print("run: " + where)
                rc, got = run_example(r, lang, text.replace(DOC_PORT, port), top)
                if rc != 0 or any(m in got for m in FAILURE_MARKS):
                    fail("%s: %s failed (%d) when pasted:\n%s\n--- output:\n%s"
                         % (name, where, rc, text, got))

        # 3. What troubleshooting.md says users see, as they see it.
        # Compared with its lines joined: a documented text may wrap anywhere.
        guide = " ".join(open(os.path.join(src, "docs", "troubleshooting.md"),
                              encoding="utf-8").read().split())
        pw_cmd = 'PW="$(cat ~/.local/share/zodbc-demo/password)"; '
        demo_keys = "DSN=zodbc-demo;UID=demo;PWD=$PW"
        rows = [
            # (what, command, text in the output, text in troubleshooting.md)
            ("neither DSN nor DRIVER", 'isql -v -k "UID=demo;PWD=$PW"',
             "[IM002][unixODBC][Driver Manager]Data source name not found and no default driver specified",
             "[IM002][unixODBC][Driver Manager]Data source name not found and no default driver specified"),
            ("an unknown DSN", 'isql -v no-such-dsn demo "$PW"',
             "[IM002][unixODBC][Driver Manager]Data source name not found",
             "the DSN is not in `~/.odbc.ini`"),
            ("a driver name nobody registered",
             'isql -v -k "DRIVER={ZODBC};ServerName=127.0.0.1;UID=demo;PWD=$PW"',
             "[01000][unixODBC][Driver Manager]Can't open lib 'ZODBC' : file not found",
             "[unixODBC][Driver Manager]Can't open lib 'ZODBC' : file not found"),
            ("a wrong password, isql's [unixODBC] prefix", "isql -v zodbc-demo demo wrong-password",
             '[28000][unixODBC][Zorvel][KYVO-ODBC] The service refused the credentials of user "demo"',
             '[28000][unixODBC][Zorvel][KYVO-ODBC] The service refused the credentials of user "demo"'),
            ("nothing listening", 'isql -v -k "%s;ServerPort=1"' % demo_keys,
             "[08S01][Zorvel][KYVO-ODBC] Nothing accepted the connection at 127.0.0.1:1:",
             "[08S01] Nothing accepted the connection at HOST:PORT:"),
            ("HTTPS against the demo's HTTP port", 'isql -v -k "%s;UseSSL=true"' % demo_keys,
             "The TLS handshake with the service failed at 127.0.0.1:%s" % port,
             "[08S01] The TLS handshake with the service failed at HOST:PORT"),
            ("a port out of range", 'isql -v -k "%s;ServerPort=70000"' % demo_keys,
             "[08001][Zorvel][KYVO-ODBC] ServerPort must be between 0 (the scheme's port) and 65535 (got 70000)",
             "[08001] ServerPort must be between 0 (the scheme's port) and 65535 (got 70000)"),
            ("an unknown TLS version", 'isql -v -k "%s;SSLVersion=tls9"' % demo_keys,
             "[08001][Zorvel][KYVO-ODBC] SSLVersion must be one of", "`SSLVersion must be one of ...`"),
        ]
        for what, command, seen, documented in rows:
            rc, got = r.run(["bash", "-c", pw_cmd + command], stdin="SELECT 1\n")
            if seen not in got:
                fail("%s: %s: '%s' not in what isql shows:\n%s" % (name, what, seen, got))
            if documented not in guide:
                fail("%s: troubleshooting.md does not say '%s'" % (what, documented))

        # A connect's warnings: isql shows none, iusql -v does, and so does the log.
        typo = os.path.join(top, "typo.ini")
        with open(typo, "w") as f:
            f.write("[zodbc-typo]\nDriver=ZODBC Demo\nServerName=127.0.0.1\nServerPort=%s\n"
                    "UseSSL=false\nServrPort=1\nLogPath=%s/zodbc.log\n" % (port, state))
        os.chmod(typo, 0o644)
        r.run(["odbcinst", "-i", "-s", "-h", "-f", typo])
        _, isql_out = r.run(["bash", "-c", pw_cmd + 'isql -v zodbc-typo demo "$PW"'], "SELECT 1\n")
        _, iusql_out = r.run(["bash", "-c", pw_cmd + 'iusql -v zodbc-typo demo "$PW"'], "SELECT 1\n")
        warning = ("[Zorvel][KYVO-ODBC] Unknown attribute ServrPort in the odbc.ini section of DSN "
                   "zodbc-typo is ignored")
        if "Connected!" not in isql_out or "Unknown attribute" in isql_out:
            fail("%s: isql and a connect's warning:\n%s" % (name, isql_out))
        if "Connected!" not in iusql_out or warning not in iusql_out:
            fail("%s: iusql -v does not show a connect's warning:\n%s" % (name, iusql_out))
        r.run(["bash", "-c", pw_cmd + 'isql -v -k "%s;Servrport=1"' % demo_keys], "SELECT 1\n")
        log = open(os.path.join(state, "zodbc.log"), encoding="utf-8", errors="replace").read()
        if "[WARN ] Unknown attribute SERVRPORT is ignored" not in log:
            fail("%s: the log has no line for the misspelt key" % name)
        for documented in ("`iusql -v DSN UID PWD` prints them", "isql never shows them",
                           "[WARN ] Unknown attribute SERVRPORT is ignored"):
            if documented not in guide:
                fail("troubleshooting.md does not say '%s'" % documented)
    finally:
        r.run(["bash", demo, "--remove"])
        shutil.rmtree(top, ignore_errors=True)


def main():
    driver, kyvo, src = (os.path.realpath(a) for a in sys.argv[1:4])
    scenario("as the user running the suite", src, driver, kyvo, None)
    if os.getuid() == 0:
        # Root's ordinary user: 'nobody', who may read the build and the checkout.
        if all(os.stat(p).st_mode & 0o004 for p in (driver, kyvo, os.path.join(src, "docs"))):
            scenario("ordinary user", src, driver, kyvo, (65534, 65534))
        else:
            print("the build is not readable by others: the ordinary user's pass is skipped")
    else:
        scenario("ordinary user", src, driver, kyvo, None)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("pasted commands and examples: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""A throwaway PostgreSQL for the classroom's tests: its own folder in /tmp, owned by the
`postgres` user (PostgreSQL refuses to run as root), listening on 127.0.0.1 at a free port
and on a socket in that folder, with fsync on as in production. One per test file; a fresh
database for each server a test starts. Stopped and removed at exit, even on failure.

As a command it runs another with one database given in CLASSROOM_POSTGRES:
    postgres.py -- PROGRAM ARGS..."""
import atexit
import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

def newest_bin():
    """Debian's PostgreSQL programs, of the newest version installed."""
    found = glob.glob("/usr/lib/postgresql/*/bin/postgres")
    found.sort(key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0)
    return os.path.dirname(found[-1]) if found else "/usr/lib/postgresql/15/bin"


BIN = newest_bin()
USER = "postgres"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def available():
    """Whether a PostgreSQL server can be made here: its programs and its user exist."""
    try:
        pwd.getpwnam(USER)
    except KeyError:
        return False
    return all(os.access(os.path.join(BIN, p), os.X_OK) for p in ("initdb", "pg_ctl", "postgres", "psql"))


def missing_message():
    return f"PostgreSQL is not installed ({BIN}, user {USER}): scripts/setup.sh installs it"


class Postgres:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="classroom-postgres-")
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        self.databases = 0
        self.running = False
        self.process = None
        atexit.register(self.close)
        user = pwd.getpwnam(USER)
        os.chown(self.folder, user.pw_uid, user.pw_gid)
        # No sync of initdb's own files: a throwaway cluster; the server itself keeps fsync on.
        self.as_user(f"{BIN}/initdb", "-D", self.data, "-U", USER, "--auth=trust", "-E", "UTF8", "--locale=C",
                     "--no-sync")
        with open(os.path.join(self.data, "postgresql.conf"), "a") as conf:
            conf.write(f"fsync = on\nlisten_addresses = '127.0.0.1'\nport = {self.port}\n"
                       f"unix_socket_directories = '{self.folder}'\nmax_connections = 100\n")
        self.start()

    def as_user(self, *command, check=True):
        r = subprocess.run(["runuser", "-u", USER, "--", *command], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed:\n{r.stdout}")
        return r.stdout

    def start(self):
        """Starts the server as this process's child, which it outlives by nothing: killed
        outright (as a test run's timeout does), this process takes the server with it."""
        with open(os.path.join(self.folder, "log"), "a") as log:
            user = pwd.getpwnam(USER)
            os.chown(log.name, user.pw_uid, user.pw_gid)  # pg_ctl, when a test uses it, writes there too
            self.process = subprocess.Popen(
                ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--init-groups", "--pdeathsig", "KILL", "--",
                 f"{BIN}/postgres", "-D", self.data],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.running = True
        # The server writes "ready" into its postmaster.pid once it accepts connections.
        deadline = time.monotonic() + 60
        while True:
            if self.process.poll() is not None:
                with open(os.path.join(self.folder, "log")) as log:
                    raise RuntimeError("PostgreSQL ended at its start:\n" + log.read()[-3000:])
            try:
                with open(os.path.join(self.data, "postmaster.pid")) as f:
                    lines = f.read().splitlines()
                if len(lines) >= 8 and lines[7].strip() == "ready":
                    return
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("PostgreSQL did not start within 60 s")
            time.sleep(0.02)

    def stop(self, mode="fast"):
        """Stops the server; mode "immediate" is as abrupt as a crash."""
        self.as_user(f"{BIN}/pg_ctl", "-D", self.data, "-w", "-s", "-m", mode, "stop")
        if self.process:
            self.process.wait()
        self.running = False

    def restart(self, mode="fast"):
        self.stop(mode)
        self.start()

    def psql(self, sql, database=USER, **variables):
        """Runs SQL in a database; values given as variables are quoted by psql (:'name')."""
        command = [f"{BIN}/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", self.folder,
                   "-p", str(self.port), "-U", USER, "-d", database]
        for name, value in variables.items():
            command += ["-v", f"{name}={value}"]
        r = subprocess.run(["runuser", "-u", USER, "--", *command], input=sql, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"psql: {r.stderr}")
        return r.stdout.strip()

    def new_database(self):
        """A fresh, empty database; its address for a client on 127.0.0.1."""
        self.databases += 1
        name = f"classroom{self.databases}"
        self.psql(f"create database {name}")
        return self.address(name)

    def address(self, name):
        return f"postgresql://{USER}@127.0.0.1:{self.port}/{name}"

    def close(self):
        if self.running:
            try:
                self.stop("immediate")
            except Exception as e:
                print(f"postgres.py: could not stop the server in {self.folder}: {e}", file=sys.stderr)
        shutil.rmtree(self.folder, True)


_shared = None


def shared():
    """The test file's PostgreSQL, started at the first call. Without PostgreSQL the caller's
    tests are skipped, or fail under GENV_NO_SKIP (where every test must run)."""
    global _shared
    if _shared is None:
        if not available():
            if os.environ.get("GENV_NO_SKIP"):
                raise RuntimeError(missing_message() + ", and here every test must run (GENV_NO_SKIP)")
            import unittest
            raise unittest.SkipTest(missing_message())
        # A test run ended by a signal still removes its server (atexit runs on SystemExit).
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
        _shared = Postgres()
    return _shared


def main():
    args = sys.argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    if not available():
        if os.environ.get("GENV_NO_SKIP"):
            print(f"FAILED: {missing_message()}, and here every test must run (GENV_NO_SKIP)", file=sys.stderr)
            return 1
        # The command runs without: its tests on PostgreSQL skip.
        print(f"postgres.py: {missing_message()}", file=sys.stderr)
        return subprocess.call(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    began = time.monotonic()
    server = Postgres()
    address = server.new_database()
    print(f"postgres.py: a server at {address} in {time.monotonic() - began:.2f} s", file=sys.stderr)
    child = subprocess.Popen(args, env={**os.environ, "CLASSROOM_POSTGRES": address,
                                        "CLASSROOM_POSTGRES_FOLDER": server.folder, "CLASSROOM_POSTGRES_BIN": BIN})
    try:
        return child.wait()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


if __name__ == "__main__":
    sys.exit(main())

"""Classroom instances sharing one store (a PostgreSQL, or one SQLite file on this
machine) behind HAProxy, on loopback ports, for the cluster's test and benchmark:
HAProxy runs on the project's own configuration (classroom/cluster/haproxy.cfg)
with the instances' addresses."""
import atexit
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import time

from server import Client, Server, free_port

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HAPROXY_CONFIG = os.path.join(ROOT, "classroom", "cluster", "haproxy.cfg")


def answers(port):
    """Whether something answers 200 to GET / on the port."""
    try:
        return Client(port).get("/")[0] == 200
    except OSError:
        return False


class HAProxy:
    """HAProxy on a free port in front of up to two instances' ports (one port
    given: both backends are the same instance)."""

    def __init__(self, ports):
        self.port = free_port()
        self.folder = tempfile.mkdtemp(prefix="classroom-haproxy-")
        atexit.register(shutil.rmtree, self.folder, True)
        env = dict(os.environ, CLASSROOM_LISTEN=f"127.0.0.1:{self.port}",
                   CLASSROOM_INSTANCE_1=f"127.0.0.1:{ports[0]}", CLASSROOM_INSTANCE_2=f"127.0.0.1:{ports[-1]}")
        self.log = open(os.path.join(self.folder, "haproxy.log"), "w+")
        self.process = subprocess.Popen(["haproxy", "-db", "-f", HAPROXY_CONFIG], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        end = time.time() + 30
        while not answers(self.port):
            if self.process.poll() is not None or time.time() > end:
                self.log.seek(0)
                raise RuntimeError("HAProxy did not start:\n" + self.log.read())
            time.sleep(0.05)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        self.log.close()


class Instance(Server):
    """An instance on the shared store, with a name of its own for the jobs it takes."""

    def __init__(self, program, store, name, workers=1):
        # Its students save as fast as the machine lets them: the pace of one person's saves
        # (a minute's worth at once) is not what the cluster is tested for.
        super().__init__(program, extra=["--store", store, "--instance", name, "--workers", str(workers),
                                         "--save-rate", "100000/1", "--behind-proxy", "127.0.0.1"])
        self.name = name

    def start(self, *options):
        super().start(*options)
        end = time.time() + 30
        while not answers(self.port):
            if not self.alive() or time.time() > end:
                raise RuntimeError(f"instance {self.name} did not answer")
            time.sleep(0.05)
        return self


def query(db, address, sql, *params):
    """Rows of a query on the database at the address (postgres.py's server), as lists of text;
    each %s takes the next parameter, quoted by psql."""
    n = iter(range(1, len(params) + 1))
    sql = re.sub(r"%s", lambda _: f":'p{next(n)}'", sql)
    out = db.psql(sql + ";\n", address.rsplit("/", 1)[1], **{f"p{i + 1}": str(v) for i, v in enumerate(params)})
    return [line.split("|") for line in out.splitlines() if line]


def sqlite_query(folder, sql, *params):
    """Rows of a query on the SQLite store in the folder, as query() gives them: lists of text."""
    db = sqlite3.connect(os.path.join(folder, "classroom.sqlite"), timeout=30)
    try:
        rows = db.execute(sql.replace("%s", "?"), params).fetchall()
    finally:
        db.close()
    return [["" if v is None else str(v) for v in row] for row in rows]


def through(client, port):
    """The same signed-in person's client, speaking to another port (an instance or HAProxy)."""
    other = Client(port)
    other.cookie, other.csrf, other.me = client.cookie, client.csrf, client.me
    return other

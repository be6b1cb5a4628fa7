#!/usr/bin/python3
"""The stand-in's wire behaviour as an independent TDS client sees it.

pytds (Debian's python3-tds) is a TDS implementation of its own, in Python, sharing no
code with FreeTDS: login, an error's number, severity, state and text, a TLS connection
held to the server's certificate, cancels (in the middle of a long DBCC, of a statement
held before it sent anything, of one held after some of its rows went out) after which
the same connection answers the next statement, and a TDS 7.0 login (a LOGIN7 with no
PRELOGIN) that learns the server's character set from the login reply.

Usage: pytds_wire.py PATH/TO/sqlstandin
"""

import datetime
import ipaddress
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import pytds
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

STANDIN = None
PASSWORD = "Wire-check-7"
WIDE_TABLES = ["Table_with_a_name_long_enough_to_fill_packets_%03d" % i for i in range(1, 201)]


def write_certificate(directory):
    """A self-signed certificate for 127.0.0.1, as a server's own would be."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(hours=1))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(
            x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
            critical=False,
        )
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .sign(key, hashes.SHA256())
    )
    cert_path = os.path.join(directory, "server.pem")
    key_path = os.path.join(directory, "server.key")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(
            key.private_bytes(
                serialization.Encoding.PEM,
                serialization.PrivateFormat.TraditionalOpenSSL,
                serialization.NoEncryption(),
            )
        )
    return cert_path, key_path


class StandIn:
    """One sqlstandin on 127.0.0.1, a port of its own, for the test's lifetime."""

    def __init__(self, directory, name, server):
        scenario = {
            "server": server,
            "logins": [{"name": "sa", "password": PASSWORD}],
            "databases": [
                {"name": "Sales", "dbid": 5, "tables": ["Orders"]},
                # CHECKDB of this one runs for a minute, sending nothing meanwhile.
                {"name": "Slow", "dbid": 6, "check_ms": 60000, "tables": ["T1"]},
                # Its tables' names fill several packets.
                {"name": "Wide", "dbid": 7, "tables": WIDE_TABLES},
            ],
            "faults": [
                # Held for a minute before it runs, then after it ran with its rows made.
                {"match": "held before output", "delay_ms": 60000},
                {"match": "FROM Wide.sys.tables", "delay_ms": 60000, "after": True},
            ],
        }
        path = os.path.join(directory, name + ".json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.process = subprocess.Popen(
            [STANDIN, "--listen", "127.0.0.1:0", "--scenario", path],
            stdout=subprocess.PIPE,
            text=True,
        )
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "tds":
            self.process.kill()
            raise RuntimeError("sqlstandin did not start: %r" % line)
        self.port = int(line[1].rsplit(":", 1)[1])

    def connect(self, **kwargs):
        return pytds.connect(
            dsn="127.0.0.1",
            port=self.port,
            user="sa",
            password=kwargs.pop("password", PASSWORD),
            database="master",
            login_timeout=10,
            autocommit=True,
            **kwargs
        )

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class WireTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.cert, key = write_certificate(cls.directory.name)
        cls.plain = StandIn(cls.directory.name, "plain", {"version": "16.0.1000.6"})
        cls.forced = StandIn(
            cls.directory.name,
            "forced",
            {"version": "15.0.2000.5", "encryption": "required", "certificate": cls.cert, "key": key},
        )

    @classmethod
    def tearDownClass(cls):
        cls.plain.stop()
        cls.forced.stop()
        cls.directory.cleanup()

    def test_login(self):
        with self.plain.connect() as conn:
            # LOGINACK: TDS 7.4 and the product version of SQL Server 2022 RTM.
            self.assertEqual(conn.tds_version, pytds.tds_base.TDS74)
            self.assertEqual(conn.product_version >> 24, 16)
            with conn.cursor() as cur:
                cur.execute("SELECT name FROM sysdatabases WHERE dbid = 5")
                self.assertEqual(cur.fetchall(), [("Sales",)])

    def test_wrong_password(self):
        with self.assertRaises(pytds.OperationalError) as raised:
            self.plain.connect(password="not-it")
        self.assertEqual(raised.exception.msg_no, 18456)
        self.assertEqual(raised.exception.severity, 14)
        self.assertEqual(raised.exception.text, "Login failed for user 'sa'.")

    def test_error_fields(self):
        with self.plain.connect() as conn, conn.cursor() as cur:
            with self.assertRaises(pytds.ProgrammingError) as raised:
                cur.execute("SELECT * FROM sys.no_such_view")
            e = raised.exception
            self.assertEqual((e.msg_no, e.severity, e.state), (208, 16, 1))
            self.assertEqual(e.text, "Invalid object name 'sys.no_such_view'.")
            # The session goes on after a failed statement.
            cur.execute("SELECT dbid FROM sysdatabases WHERE name = 'Sales'")
            self.assertEqual(cur.fetchone(), (5,))

    def test_encryption_held_to_the_certificate(self):
        # Full encryption, the certificate checked against the file and the address.
        with self.forced.connect(cafile=self.cert) as conn, conn.cursor() as cur:
            self.assertEqual(conn.product_version >> 24, 15)
            cur.execute("SELECT name FROM sysdatabases WHERE dbid = 6")
            self.assertEqual(cur.fetchone(), ("Slow",))
        # A client without TLS gets REQ and a closed connection from a forced server.
        with self.assertRaisesRegex(pytds.Error, "required by server"):
            self.forced.connect()

    def test_cancel_in_a_long_dbcc(self):
        with self.plain.connect(timeout=1) as conn, conn.cursor() as cur:
            # The query timeout is pytds's cancel: a second of silence sends an attention.
            started = time.monotonic()
            with self.assertRaises(pytds.TimeoutError):
                cur.execute("DBCC CHECKDB(N'Slow')")
            self.assertLess(time.monotonic() - started, 5)
            # Reading up to the DONE carrying DONE_ATTN ends the request.
            sent = time.monotonic()
            cur.cancel()
            self.assertLess(time.monotonic() - sent, 1.0)
            cur.execute("SELECT dbid FROM sysdatabases WHERE name = 'Sales'")
            self.assertEqual(cur.fetchone(), (5,))

    def test_cancel_before_any_output(self):
        with self.plain.connect(timeout=1) as conn, conn.cursor() as cur:
            # Held by a fault before it runs: a second of silence, then pytds's attention.
            with self.assertRaises(pytds.TimeoutError):
                cur.execute("SELECT 'held before output'")
            sent = time.monotonic()
            cur.cancel()
            self.assertLess(time.monotonic() - sent, 1.0)
            cur.execute("SELECT dbid FROM sysdatabases WHERE name = 'Wide'")
            self.assertEqual(cur.fetchone(), (7,))

    def test_cancel_after_some_rows(self):
        with self.plain.connect(timeout=10) as conn, conn.cursor() as cur:
            # The rows are made, then the answer is held: the packets already full go out
            # meanwhile, and the cancel comes while the rest waits.
            cur.execute("SELECT name FROM Wide.sys.tables ORDER BY name")
            self.assertEqual(
                [cur.fetchone() for _ in range(3)], [(name,) for name in WIDE_TABLES[:3]]
            )
            sent = time.monotonic()
            cur.cancel()
            self.assertLess(time.monotonic() - sent, 1.0)
            cur.execute("SELECT dbid FROM sysdatabases WHERE name = 'Sales'")
            self.assertEqual(cur.fetchone(), (5,))

    def test_tds70_login_learns_the_character_set(self):
        # TDS 7.0: a LOGIN7 with no PRELOGIN before it, and no collations on the wire.
        with self.plain.connect(tds_version=pytds.tds_base.TDS70) as conn:
            self.assertEqual(conn.tds_version, pytds.tds_base.TDS70)
            # What the login reply named: the character set, then the locale (1033), whose
            # code page, 1252, pytds decodes varchar values with.
            self.assertEqual(conn._conn.env.charset, "iso_1")
            self.assertEqual(conn._conn.server_codec.name, "cp1252")
            with conn.cursor() as cur:
                cur.execute("SELECT 'caf\u00e9 \u20ac5'")
                self.assertEqual(cur.fetchone(), ("caf\u00e9 \u20ac5",))


if __name__ == "__main__":
    STANDIN = sys.argv.pop(1)
    unittest.main(verbosity=2)

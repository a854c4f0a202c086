"""Test certificates for the TLS peers of the media tests, made with the openssl tool.

make_ca(folder) writes a CA and a folder "cadir" holding only the CA certificate,
prepared with "openssl rehash" as the server's "SSLCALocation" wants it.  Server
certificates are made for a list of names (DNS names, "IP:" entries); a second,
unrelated CA ("rogue") signs certificates the server must refuse.
"""

import os
import subprocess


def _openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class CA:
    def __init__(self, folder, name="ca"):
        self.folder = str(folder)
        self.name = name
        os.makedirs(self.folder, exist_ok=True)
        self.key = os.path.join(self.folder, name + ".key")
        self.crt = os.path.join(self.folder, name + ".crt")
        _openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.crt,
                  "-days", "30", "-subj", "/O=Vorlan Test/CN=%s" % name], self.folder)
        self.cadir = os.path.join(self.folder, name + "dir")
        os.makedirs(self.cadir, exist_ok=True)
        with open(self.crt) as f, open(os.path.join(self.cadir, name + ".pem"), "w") as g:
            g.write(f.read())
        _openssl(["rehash", self.cadir], self.folder)

    def server_cert(self, cn, names):
        """(certificate, key) paths of a server certificate for cn with the subject
        alternative names ("localhost", "IP:127.0.0.1", ...)."""
        base = os.path.join(self.folder, "%s-%s" % (self.name, cn.replace("/", "_")))
        ext = base + ".ext"
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\n" % ",".join(n if n.startswith("IP:") else "DNS:" + n for n in names))
        _openssl(["req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".csr",
                  "-subj", "/O=Vorlan Test/CN=%s" % cn], self.folder)
        _openssl(["x509", "-req", "-in", base + ".csr", "-CA", self.crt, "-CAkey", self.key, "-CAcreateserial",
                  "-out", base + ".crt", "-days", "30", "-extfile", ext], self.folder)
        return base + ".crt", base + ".key"

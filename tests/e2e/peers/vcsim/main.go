// A vSphere service for the VMware tests: the govmomi simulator of Debian's
// golang-github-vmware-govmomi-dev as a vCenter server (VPX model) or a stand-alone ESX
// host (ESX model), on loopback with a certificate of the test's own, and the shim of
// shim.go closing the simulator's gaps.  Built offline in GOPATH mode by
// tests/e2e/peers/vcsim.py, which starts it and reads the inventory it prints.
//
// Usage: vcsim [-esx] [-listen 127.0.0.1:0] [-cert crt -key key] [-user u -password p]
//              [-hosts N] [-clusters N] [-cluster-hosts N] [-machines N] [-page N]
//              [-rename-vm name]
// It prints one JSON line (the URL, the counter ids and the inventory with the figures
// the checks must report), then serves until SIGTERM or SIGINT.
package main

import (
	"crypto/tls"
	"encoding/json"
	"flag"
	"fmt"
	"net/url"
	"os"
	"os/signal"
	"syscall"

	"github.com/vmware/govmomi/simulator"
)

func main() {
	esx := flag.Bool("esx", false, "a stand-alone ESX host instead of a vCenter server")
	listen := flag.String("listen", "127.0.0.1:0", "the address to listen on")
	cert := flag.String("cert", "", "the server certificate (PEM); plain HTTP without it")
	key := flag.String("key", "", "the certificate's private key (PEM)")
	user := flag.String("user", "user", "the one user name the service accepts")
	password := flag.String("password", "pass", "its password")
	hosts := flag.Int("hosts", -1, "stand-alone hosts per datacenter (vCenter)")
	clusters := flag.Int("clusters", -1, "clusters per datacenter (vCenter)")
	clusterHosts := flag.Int("cluster-hosts", -1, "hosts per cluster (vCenter)")
	machines := flag.Int("machines", -1, "virtual machines per resource pool")
	page := flag.Int("page", 0, "hosts per page of the host list; 0 gives one page")
	rename := flag.String("rename-vm", "", "a new name for the first virtual machine")
	flag.Parse()

	var model *simulator.Model
	if *esx {
		model = simulator.ESX()
	} else {
		model = simulator.VPX()
		if *hosts >= 0 {
			model.Host = *hosts
		}
		if *clusters >= 0 {
			model.Cluster = *clusters
		}
		if *clusterHosts >= 0 {
			model.ClusterHost = *clusterHosts
		}
	}
	if *machines >= 0 {
		model.Machine = *machines
	}

	if err := model.Create(); err != nil {
		fmt.Fprintln(os.Stderr, "cannot create the model:", err)
		os.Exit(1)
	}
	defer model.Remove()

	model.Service.Listen = &url.URL{Host: *listen, User: url.UserPassword(*user, *password)}
	if *cert != "" {
		pair, err := tls.LoadX509KeyPair(*cert, *key)
		if err != nil {
			fmt.Fprintln(os.Stderr, "cannot load the certificate:", err)
			os.Exit(1)
		}
		model.Service.TLS = &tls.Config{Certificates: []tls.Certificate{pair}}
	}

	inventory := installShim(*esx, *page, *rename)

	server := model.Service.NewServer()
	address := *server.URL
	address.User = nil
	inventory.URL = address.String()

	out, _ := json.Marshal(inventory)
	fmt.Println(string(out))
	os.Stdout.Sync()

	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGTERM, syscall.SIGINT)
	<-stop
	server.Close()
}

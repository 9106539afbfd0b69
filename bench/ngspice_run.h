// Runs ngspice in batch mode on a netlist of our own and reads back what its control block
// wrote: the columns of a wrdata file and the figures of rusage. ngspice serves only as an
// independent reference simulator for the kernel's circuits.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace spice {

struct Result {
    bool ok = false;
    std::vector<std::vector<double>> columns;  // wrdata: time, value, time, value, ...
    double analysisSeconds = -1;               // "Transient analysis time"
    long timePoints = -1;                      // "Transient timepoints"
};

// A fresh directory for the netlist and its outputs, removed by the caller with cleanup().
inline std::string makeWorkDir() {
    char pattern[] = "/tmp/tolmaro-spice-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

inline void cleanup(const std::string& dir) {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

// `netlist` holds the circuit; `control` the lines of its .control block, which may name
// $DIR for the work directory and must write its vectors with `wrdata $DIR/out.txt ...`.
inline Result run(const std::string& netlist, const std::string& control) {
    Result r;
    const std::string dir = makeWorkDir();
    if (dir.empty()) return r;
    auto expand = [&](std::string s) {
        for (std::size_t p; (p = s.find("$DIR")) != std::string::npos;) s.replace(p, 4, dir);
        return s;
    };
    {
        std::ofstream cir(dir + "/circuit.cir");
        cir << netlist << "\n.control\n" << expand(control) << "\nrusage trantime tranpoints\n.endc\n.end\n";
    }
    const std::string cmd = "ngspice -b '" + dir + "/circuit.cir' > '" + dir + "/log.txt' 2>&1";
    // In batch mode ngspice ends with status 1 when the netlist itself asks for no analysis (ours
    // are run by the control block), so success is judged by the file it wrote.
    if (std::system(cmd.c_str()) == -1) {
        cleanup(dir);
        return r;
    }
    std::ifstream out(dir + "/out.txt");
    for (std::string line; std::getline(out, line);) {
        std::istringstream in(line);
        std::vector<double> row;
        for (double v; in >> v;) row.push_back(v);
        if (row.empty()) continue;
        if (r.columns.size() < row.size()) r.columns.resize(row.size());
        for (std::size_t c = 0; c < row.size(); ++c) r.columns[c].push_back(row[c]);
    }
    std::ifstream log(dir + "/log.txt");
    for (std::string line; std::getline(log, line);) {
        if (auto p = line.find("Transient analysis time ="); p != std::string::npos)
            r.analysisSeconds = std::atof(line.c_str() + p + 25);
        if (auto p = line.find("Transient timepoints ="); p != std::string::npos)
            r.timePoints = std::atol(line.c_str() + p + 22);
    }
    cleanup(dir);
    r.ok = !r.columns.empty();
    return r;
}

}  // namespace spice

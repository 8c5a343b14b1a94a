#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Runs work in a forked child process and waits for it: true when the child
// ran and work answered true. For work the parent cannot do itself, such as
// an engine start-up and clean-up that the parent's own start-up cannot
// follow. Standard streams are flushed on both sides of the fork.
bool RunInChildProcess(const std::function<bool()>& work);

// The path of a program installed beside this one: relative is taken from
// the folder of the running program ("../tools/make-demo-app"); empty when
// the running program's path cannot be read.
std::string ProgramBesideThisOne(const std::string& relative);

// Runs a program (a path, not looked up) with its arguments, its standard
// streams this process's, and waits for it: its exit status, or -1 when it
// could not be started or did not exit (a signal).
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// A program running beside this process for as long as the object lives:
// its standard input a pipe from us, whose end (this object's end, or this
// process's) tells it to finish; its standard output a pipe to us, read by
// lines; its errors this process's.
class ChildProgram
{
public:
    ChildProgram() = default;
    // Finishes the program (see Finish).
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // False when it cannot be started (no such program, no pipes).
    bool Start(const std::string& program, const std::vector<std::string>& arguments);
    // The next line it writes, without its end; false when none comes within
    // the seconds or its output ends first.
    bool ReadLine(std::string& line, double timeoutSeconds);
    // Closes its input and waits for it to exit, terminating it when it has
    // not within the seconds (and killing it when that does not end it
    // either): its exit status, or -1 (not started, a signal).
    int Finish(double graceSeconds = 2.0);

private:
    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
    std::string m_Pending;
};

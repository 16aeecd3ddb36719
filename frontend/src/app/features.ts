// The features that the first prompt does not need, loaded once it is on the screen: the editor and
// what builds on it, source control, the input bar and the assistant. Loading this module installs
// them; their tabs, panels and commands register then, and the workbench shows them as they come.
import { installAssistant } from "../assistant/install";
import { installCompletion } from "../completion";
import { installEditor } from "../editor";
import { installInputBar } from "../inputbar";
import { installLsp } from "../lsp";
import { installMarkdown } from "../markdown";
import { installScm } from "../scm";

installEditor();
installCompletion();
installLsp();
installMarkdown();
installScm();
installInputBar();
// After the workbench: its commands for the AI keys only open the settings.
installAssistant();

// The block input bar under command-block terminals.
import { registerInputBar } from "../workbench/views";
import { InputBar } from "./InputBar";

export const installInputBar = () => registerInputBar(InputBar);

// Parses the blocks of model answers away from the page, so a long answer streaming in never holds
// up a frame.
import { markdownTree, type ParseAnswer, type ParseAsk } from "./markdownTree";

onmessage = (e: MessageEvent<ParseAsk>) => {
  const answer: ParseAnswer = { id: e.data.id, trees: e.data.texts.map(markdownTree) };
  postMessage(answer);
};

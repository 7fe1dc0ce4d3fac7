// Renders an SVG element given as data (see kinds/): its attributes, then its children or its
// text. Attributes set on the component itself go to the element.
import { h, type FunctionalComponent, type VNode } from 'vue'
import type { SvgNode } from './kinds'

function render(node: SvgNode): VNode {
  const { children } = node
  return h(node.tag, node.attrs, typeof children === 'string' ? children : children?.map(render))
}

const SvgElement: FunctionalComponent<{ node: SvgNode }> = (props) => render(props.node)
SvgElement.props = ['node']

export default SvgElement

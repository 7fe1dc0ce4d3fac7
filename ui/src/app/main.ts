import { startPage } from './bootstrap'
import '../styles/theme.css'

startPage(window.location.search)
